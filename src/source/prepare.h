// prepare.h: a build's sources made one text for the scanner: each read
// within its bounds, its encoding found and converted, a format's text
// made lines, and the texts joined. It is also where the scanner's faults
// go: each is carried back to the file, line, column and byte it stands
// for and merged, in order, with the faults met before the scan.
#ifndef SYNODICT_SOURCE_PREPARE_H_
#define SYNODICT_SOURCE_PREPARE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dict/builder.h"
#include "io/diagnostics.h"
#include "scan/fault.h"
#include "source/formats.h"

namespace synodict {

enum class SourceFormat : std::uint32_t { LINES = 0, MYTHES = 1, SOLR = 2 };

struct SourceRequest {
  const char* const* paths = nullptr;
  std::size_t count = 0;
  // False: every source is in the dictionary's encoding. Else "auto" (a
  // byte order mark, then well-formed UTF-8) or a name iconv knows.
  bool converted = false;
  std::string encoding;
  SourceFormat format = SourceFormat::LINES;
  // The dictionary's: its byte rules and the name it records ("" none).
  ByteRules rules = ByteRules::DOUBLE_BYTE;
  std::string dictEncoding;
  bool skipBadLines = false;
  // Bytes of every source together at most.
  std::size_t limit = 0;
};

// Where each line of a format's text starts.
std::vector<std::size_t> formatLineStarts(const std::string& text);

// Where the byte at `offset` of a format's text, on its 1-based `line`,
// came from in the text the format was given: the origin of its word, its
// column and offset moved on to that byte (a byte past the line's last
// word stands for that word). False when the format gave no origin for
// the line.
bool formatOrigin(const FormatOutput& out, const std::vector<std::size_t>& lineStarts,
                  std::uint32_t line, std::uint64_t offset, WordOrigin& origin);

class PreparedSources final : public FaultSink {
 public:
  // `out` (may be null) receives every fault in order, `sources` (may be
  // null, else out->capacity records) the index of each one's source.
  PreparedSources(FaultSink* out, std::uint32_t* sources);
  ~PreparedSources();
  PreparedSources(const PreparedSources&) = delete;
  PreparedSources& operator=(const PreparedSources&) = delete;

  // Reads and prepares every source. Returns DICT_OK; DICT_ERR_FILE (a
  // source that cannot be opened or read, with its diagnostic line);
  // DICT_ERR_INVALID_ARGUMENT (iconv knows the encoding not: `error`
  // says which). Faults found here wait for finish(). Throws
  // std::bad_alloc.
  Status prepare(const Diagnostics& diagnostics, const SourceRequest& request, std::string& error);

  // The text to scan, NUL-terminated, and whether a source held more
  // than the limit (its whole lines kept).
  const unsigned char* text() const { return text_; }
  std::size_t length() const { return length_; }
  bool tooLarge() const { return tooLarge_; }
  const FormatCounts& counts() const { return counts_; }
  // Lines of the sources a format read (their own, as given), which the
  // build reports in place of the lines of the groups it made; 0 for
  // sources of lines.
  std::uint64_t formatSourceLines() const { return formatSourceLines_; }
  // Whether the scan's faults must come here: for a caller's sink, or to
  // be merged with faults found before the scan.
  bool wantsScanFaults() const;

  // A fault of the scan of text(), positions in it.
  void store(std::uint32_t index, const Fault& fault) override;

  // Sends the faults left and returns the build's status, given the
  // scan's: the status of the first fault that fails the build.
  Status finish(Status scanned);

 private:
  struct Segment;
  void forward(const Fault& fault, std::uint32_t source);
  void flushOwn(std::size_t segment, std::uint32_t beforeLine);
  bool fails(const Fault& fault) const;
  Fault mapped(const Segment& segment, const Fault& fault) const;

  FaultSink* out_;
  std::uint32_t* sources_;
  SourceRequest request_;
  std::vector<std::unique_ptr<Segment>> segments_;
  std::vector<unsigned char> joined_;
  const unsigned char* text_ = nullptr;
  std::size_t length_ = 0;
  bool tooLarge_ = false;
  FormatCounts counts_;
  std::uint64_t formatSourceLines_ = 0;
  std::size_t cursor_ = 0;  // the segment the scan is in
  // The first fault that fails the build, from before the scan and from
  // it: its segment and line.
  bool ownFails_ = false;
  Status ownStatus_ = DICT_OK;
  std::size_t ownSegment_ = 0;
  std::uint32_t ownLine_ = 0;
  bool scanFault_ = false;
  std::size_t scanSegment_ = 0;
  std::uint32_t scanLine_ = 0;
};

}  // namespace synodict

#endif  // SYNODICT_SOURCE_PREPARE_H_
