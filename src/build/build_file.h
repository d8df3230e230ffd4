// build_file.h: a build from a source file to a dictionary file, the file
// side that both libraries' build calls share: the source read within its
// bounds, the plan, the output prepared, written and finished.
#ifndef SYNODICT_BUILD_BUILD_FILE_H_
#define SYNODICT_BUILD_BUILD_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "dict/builder.h"
#include "dict/format.h"
#include "io/diagnostics.h"
#include "io/dict_output.h"
#include "source/formats.h"
#include "source/prepare.h"

namespace synodict {

struct FileBuildRequest {
  // One source at `sourcePath`, or `sourceCount` at `sourcePaths` when
  // that is given, built into one dictionary.
  const char* sourcePath = nullptr;
  const char* const* sourcePaths = nullptr;
  std::size_t sourceCount = 0;
  // How the sources are read (SourceRequest): converted from
  // `sourceEncoding` when `converted`, and in `format`.
  bool converted = false;
  std::string sourceEncoding;
  SourceFormat format = SourceFormat::LINES;
  const char* dictPath = nullptr;
  // With WriteMode::DESCRIPTOR, the caller's descriptor written in place of
  // `dictPath`, which is then unused.
  int dictFd = -1;
  BuildRules rules;
  WriteMode mode = WriteMode::IN_PLACE;
  FaultSink* faults = nullptr;  // may be null
  // With `faults`, receives for each fault stored the index of its source.
  std::uint32_t* faultSources = nullptr;
  // Where the file steps' lines go: none are kept unless the caller says.
  Diagnostics diagnostics{nullptr, 0};
  // Source bytes read at most: no dictionary under 4 GiB holds more.
  std::size_t sourceLimit = MAX_FILE_BYTES;
};

struct FileBuildResult {
  Status status = DICT_OK;
  // Whether the source was read, and so whether `lines` means anything:
  // the scanner's line counter where the scan stopped.
  bool sourceRead = false;
  std::uint32_t lines = 0;
  BuildStats stats;              // the builder's figures
  std::uint64_t fileBytes = 0;   // the dictionary's size, once written
  std::uint64_t indexBytes = 0;  // of its stored answer index, 0 for none
  FormatCounts counts;           // what the format made of the sources
  // DICT_ERR_INVALID_ARGUMENT: why (an encoding iconv does not know).
  std::string error;
};

// Nothing thrown: running out of memory is DICT_ERR_NO_MEMORY, with every
// allocation made before the dictionary path is touched.
FileBuildResult buildDictionaryFile(const FileBuildRequest& request) noexcept;

}  // namespace synodict

#endif  // SYNODICT_BUILD_BUILD_FILE_H_
