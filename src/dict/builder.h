// builder.h: compiles a synonym source held in memory into the bytes of a
// dictionary file.
//
// The work is split in two so that nothing is written before the source is
// known to be good: prepareDictionary scans and checks the whole text and
// lays out everything but the line records in memory; writeDictionary then
// streams the file out.
#ifndef SYNODICT_DICT_BUILDER_H_
#define SYNODICT_DICT_BUILDER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "dict/format.h"
#include "scan/fault.h"
#include "scan/scanner.h"

namespace synodict {

struct PrefixEntry {
  unsigned char prefix[2];
  std::uint32_t count;        // words with this prefix in the whole text
  std::uint64_t totalLength;  // their bytes
};

// Whether the bytes of a line are characters of the encoding a build
// names. The lines it is asked about have passed the byte rules: ASCII
// letters and digits, "/", CR and whole characters of the rules.
class EncodingCheck {
 public:
  // Where in [begin, end) (one line, its LF excluded) the first byte
  // stands that the encoding reads as no character, or null.
  virtual const unsigned char* firstForeign(const unsigned char* begin,
                                            const unsigned char* end) const = 0;

 protected:
  ~EncodingCheck() = default;
};

// The folding of a word as a folding build stores it and a reader of such
// a dictionary looks it up: NFC and full case folding, by tables that only
// the companion library links.
class WordFolder {
 public:
  // Folds word[0, length), well-formed UTF-8, into out[0, MAX_WORD_BYTES)
  // and returns the folded bytes; a larger number says the word folds
  // longer than any word may be, and `out` then holds nothing of use.
  virtual std::size_t fold(const unsigned char* word, std::size_t length,
                           unsigned char* out) const = 0;

 protected:
  ~WordFolder() = default;
};

// Works out the stored answer index of a dictionary (format.h): what a
// reader maps and answers from. It lives above this layer, with the lookup
// whose answers it stores; a build is handed one.
class AnswerIndexer {
 public:
  // Appends to `out` the index of the dictionary whose content (header to
  // last line record) is content[0, size), its line records starting at
  // `linesStart`, holding `postings` postings, for the index to stand at
  // offset `size` of the file. False, with `out` as it was, when the
  // answers would take more than a reader's handle may hold: the file then
  // has no index. Depends on the content alone. Throws std::bad_alloc.
  virtual bool index(const unsigned char* content, std::size_t size, std::size_t linesStart,
                     std::size_t postings, std::vector<unsigned char>& out) const = 0;

 protected:
  ~AnswerIndexer() = default;
};

// How a build reads its source and what it may produce. The defaults are
// the rules of createSynoDictAPI: double-byte words, the 16-bit limits, the
// first fault fails the build, no trailer.
struct BuildRules {
  ByteRules bytes = ByteRules::DOUBLE_BYTE;
  bool extendedLimits = false;  // any number of lines, 65,535 prefixes
  bool skipBadLines = false;    // leave out lines with a fault of their own
  // Leave out a bad word alone and keep the rest of its line (the phrase
  // rules alone); a line left without a word is skipped. Like skipBadLines
  // it fails no build for a fault of a line.
  bool skipBadWords = false;
  bool trailer = false;      // end the file in a trailer with its hash
  std::string encodingName;  // recorded in the trailer, at most 16 bytes
  // Lines holding a character the named encoding lacks are faults
  // (FAULT_NOT_IN_ENCODING); null checks nothing. Not owned.
  const EncodingCheck* encodingCheck = nullptr;
  // Every stored word folded (the phrase rules alone): recorded in the
  // trailer with the Unicode version of the tables. `folder` folds them;
  // null with `folded` rebuilds from words already folded. Not owned.
  bool folded = false;
  std::uint8_t unicodeVersion[3] = {};
  const WordFolder* folder = nullptr;
  // The largest file a build writes, trailer included: what 32-bit offsets
  // address. Tests lower it to reach DICT_ERR_TOO_LARGE with a small source.
  std::uint64_t maxFileBytes = MAX_FILE_BYTES;
  // Given with `trailer`: the file gets a stored answer index, made by
  // indexDictionary, and a trailer of version 2 that records it. Not owned.
  const AnswerIndexer* indexer = nullptr;
};

// Where a build puts the faults it finds: each is counted, and the first
// `capacity` go to store() in order, with their index.
class FaultSink {
 public:
  std::uint32_t capacity = 0;
  std::uint32_t count = 0;  // stored
  std::uint64_t total = 0;  // found

  virtual void store(std::uint32_t index, const Fault& fault) = 0;

 protected:
  ~FaultSink() = default;
};

// Stores into an array of `capacity` faults (none when it is null).
class FaultArray final : public FaultSink {
 public:
  FaultArray(Fault* faults, std::uint32_t capacity) : faults(faults) {
    this->capacity = faults != nullptr ? capacity : 0;
  }
  void store(std::uint32_t index, const Fault& fault) override { faults[index] = fault; }

 private:
  Fault* faults;
};

// The figures of a build, for its report.
struct BuildStats {
  std::uint64_t sourceLines = 0;  // skipped ones included
  std::uint64_t storedLines = 0;
  std::uint64_t postings = 0;
  std::uint64_t bytes = 0;  // of the file, trailer included
  std::uint32_t prefixes = 0;
  std::uint64_t badWordsSkipped = 0;  // with skipBadWords
};

// Part of the text that goes into the dictionary: whole lines, each but
// the last ending in its LF. A build that leaves lines out has one span
// per run of lines kept.
struct TextSpan {
  std::size_t start;
  std::size_t end;
};

// The plan.lineTails value of a line whose text holds a CR.
inline constexpr std::uint8_t LINE_TAIL_IRREGULAR = 0xFF;

// Leaves the elements of a vector uninitialised on resize: for buffers that
// are written whole before they are read, so that a build does not fill
// megabytes with zeros only to overwrite them.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <typename U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using ByteBuffer = std::vector<unsigned char, UninitialisedAllocator<unsigned char>>;

// Everything a build has worked out before it writes. It borrows the text,
// which must outlive it.
struct DictionaryPlan {
  const unsigned char* text = nullptr;
  std::size_t textLength = 0;
  std::vector<TextSpan> spans;       // the lines kept, in order
  std::vector<PrefixEntry> entries;  // in first-occurrence order
  std::vector<std::uint32_t> lineOffsets;
  // Per line kept, the source bytes after its record's text: its CRs and
  // LF (0 for a last line without either), or LINE_TAIL_IRREGULAR for a
  // line with a CR inside its text, which the writer copies without them.
  // The writer then copies every other line in one move, with no search.
  std::vector<std::uint8_t> lineTails;
  std::uint64_t lineRecordsEnd = 0;  // where the last line record ends
  ByteBuffer sections;               // every PostingSection, back to back
  // What the header, the index and the line records go out through. Taken
  // with the rest, before the file is touched, so that no allocation can
  // fail once an old dictionary has been removed.
  ByteBuffer writeBuffer;
  // The lines kept as they are stored, when they are not the source's own
  // bytes (phrases trimmed, words folded): `text` then points here, every
  // line ends in an LF and holds no CR.
  std::vector<unsigned char> storedText;
  // The stored answer index indexDictionary made, written after the line
  // records at `answerIndexOffset`; empty for none.
  std::vector<unsigned char> answerIndex;
  std::uint64_t answerIndexOffset = 0;
  BuildRules rules;
  BuildStats stats;
};

// Scans text[0, length) (text[length] must be NUL) under `rules` and fills
// `plan`. Returns DICT_OK, or the status of the source's first fault in
// line order (at most one per line): DICT_ERR_BAD_SOURCE,
// DICT_ERR_LINE_TOO_LONG, or a limit: DICT_ERR_TOO_MANY_PREFIXES,
// DICT_ERR_TOO_MANY_LINES, DICT_ERR_TOO_MANY_WORDS, DICT_ERR_TOO_LARGE.
// With rules.skipBadLines only a limit fails. *lineCounter receives the
// line ends the scan had passed at that first fault (65,535 for too many
// lines), or the number of lines on success. `faults` (may be null)
// receives every fault of the source in order, the build failing or not;
// after a limit has failed the build only the faults of lines are looked
// for. plan.stats holds the build's figures. Throws std::bad_alloc.
Status prepareDictionary(const unsigned char* text, std::size_t length, const BuildRules& rules,
                         DictionaryPlan& plan, FaultSink* faults, std::uint32_t* lineCounter);

// Where writeDictionary puts the bytes of a file, in order.
class ByteSink {
 public:
  // False when the bytes could not be taken, with errno set.
  virtual bool put(const unsigned char* data, std::size_t n) = 0;

 protected:
  ~ByteSink() = default;
};

// Appends to a vector, which the caller may reserve (plan.stats.bytes).
class VectorSink final : public ByteSink {
 public:
  explicit VectorSink(std::vector<unsigned char>& bytes) : bytes(bytes) {}
  bool put(const unsigned char* data, std::size_t n) override {
    bytes.insert(bytes.end(), data, data + n);
    return true;
  }

 private:
  std::vector<unsigned char>& bytes;
};

// Works out the stored answer index of the planned file with
// plan.rules.indexer, when there is one and plan.rules.trailer: into
// plan.answerIndex, with plan.stats.bytes grown by it. The file's content is
// laid out in memory for it, so that the index is made before anything is
// written. A file the index would take past plan.rules.maxFileBytes gets
// none. Returns DICT_OK; throws std::bad_alloc.
Status indexDictionary(DictionaryPlan& plan);

// Writes the planned file to `out`, with the trailer when plan.rules.trailer
// and the answer index indexDictionary made.
// Returns DICT_OK, or DICT_ERR_WRITE when `out` refuses bytes. Allocates
// nothing itself.
Status writeDictionary(DictionaryPlan& plan, ByteSink& out);

}  // namespace synodict

#endif  // SYNODICT_DICT_BUILDER_H_
