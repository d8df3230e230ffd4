// reindex.cc: reindexSynoDictAPI, a dictionary's stored answer index made
// anew (or taken away) from the file itself.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dict/builder.h"
#include "dict/rebuild_check.h"
#include "ext/dictionary_file.h"
#include "ext/sized_struct.h"
#include "io/descriptors.h"
#include "io/diagnostics.h"
#include "io/dict_output.h"
#include "io/fd_sink.h"
#include "lookup/answer_index.h"
#include "synodict_ext.h"

namespace synodict {
namespace {

// Rewrites a stored dictionary under the rules its own check yields, with or without the answer
// index. The exported call checks the two size-versioned structs, clears the report and keeps the
// first diagnostic line in a local buffer. The work then runs in a fixed order: load, check whole,
// turn the records back into source lines, plan, index, and write through an atomic output. A
// fault before the output's rename leaves the file at the path as it was.
constexpr std::uint32_t FIRST_OPTIONS_BYTES = offsetof(SynoDictBuildOptions, sourceEncoding);
// Each offset is where a later version's fields begin, so a report of at least that size holds
// every field before it.
constexpr std::uint32_t FIRST_REPORT_BYTES = offsetof(SynoDictBuildReport, message);
constexpr std::uint32_t MESSAGE_REPORT_BYTES = offsetof(SynoDictBuildReport, faultSources);
constexpr std::uint32_t SECOND_REPORT_BYTES = sizeof(SynoDictBuildReport);

// Whether the caller's options ask for what a reindex can do: at most the
// flag that takes the index away.
bool readOptions(const SynoDictBuildOptions* options, bool& index) {
  index = true;
  if (options == nullptr) return true;
  // Zeroed first, so that fields past the end of a shorter caller's struct read as unset and pass
  // the test below.
  SynoDictBuildOptions o{};
  if (!sizedWithZeroTail(options, options->size, FIRST_OPTIONS_BYTES, sizeof o)) return false;
  std::memcpy(&o, options, options->size < sizeof o ? options->size : sizeof o);
  // Any flag bit but SYNODICT_BUILD_NO_INDEX survives the mask and refuses the call; so does any
  // other option that is set, rather than being ignored.
  if ((o.flags & ~SYNODICT_BUILD_NO_INDEX) != 0 || o.encoding != 0 || o.reserved != 0 ||
      o.encodingName != nullptr || o.sourceEncoding != nullptr || o.format != 0 ||
      o.reserved2 != 0) {
    return false;
  }
  index = (o.flags & SYNODICT_BUILD_NO_INDEX) == 0;
  return true;
}

void damaged(const Diagnostics& diagnostics, const char* path, std::uint64_t offset,
             const std::string& what) {
  char line[SYNODICT_MESSAGE_BYTES];
  const int n = std::snprintf(line, sizeof line,
                              "Check %.500s error: damaged at offset %" PRIu64 ": %.400s\n", path,
                              offset, what.c_str());
  // snprintf returns the length the uncut line would have had, so it is capped at what the buffer
  // holds without its NUL.
  if (n > 0) diagnostics.write(line, std::min(static_cast<std::size_t>(n), sizeof line - 1));
}

Status reindex(const char* dictPath, bool index, const Diagnostics& diagnostics,
               SynoDictBuildReport* report) {
  LoadedDictionary file;
  LoadFault fault;
  const Status loaded = loadDictionary(dictPath, file, fault);
  if (loaded == DICT_ERR_DAMAGED) {
    damaged(diagnostics, dictPath, fault.offset, fault.what);
    return loaded;
  }
  if (loaded != DICT_OK) {
    // reportFileError takes its text from errno, so the load's saved error is put back first; zero
    // means there is only the fault's own text to show.
    errno = fault.systemError;
    if (fault.systemError != 0) {
      reportFileError(diagnostics, fault.step, dictPath);
    } else {
      char line[SYNODICT_MESSAGE_BYTES];
      const int n = std::snprintf(line, sizeof line, "Open %.500s for read error: %.400s\n",
                                  dictPath, fault.what.c_str());
      if (n > 0) diagnostics.write(line, std::min(static_cast<std::size_t>(n), sizeof line - 1));
    }
    return loaded;
  }
  // Checked whole first: only a file some build can have written is
  // written again.
  CheckResult verdict;
  if (checkWhole(file, verdict) != DICT_OK) return DICT_ERR_NO_MEMORY;
  if (!verdict.ok) {
    damaged(diagnostics, dictPath, verdict.faultOffset, verdict.fault);
    return DICT_ERR_DAMAGED;
  }

  // The same line records under the same rules, with a trailer (a file of
  // createSynoDictAPI's gets one) and with or without the index.
  BuildRules rules = verdict.rules;
  rules.trailer = true;
  rules.folder = nullptr;  // the records are folded already
  const AnswerIndexWriter indexer;
  // The rules keep a bare pointer, so the indexer must live as long as they are used; null leaves
  // the index out.
  rules.indexer = index ? &indexer : nullptr;
  std::vector<unsigned char> source = linesAsSource(file.data.data(), file.walk);
  const std::size_t sourceBytes = source.size();
  // Added after the length is taken, so sourceBytes does not count the NUL.
  source.push_back('\0');
  // The lines now live in their own vector, so the old image is released before the plan needs
  // memory.
  file.data = HugeBlock();
  DictionaryPlan plan;
  std::uint32_t lines = 0;
  Status status = prepareDictionary(source.data(), sourceBytes, rules, plan, nullptr, &lines);
  if (status == DICT_OK) status = indexDictionary(plan);
  if (status != DICT_OK) return status;
  DictionaryOutput output(diagnostics);
  status = output.open(dictPath, WriteMode::ATOMIC);
  if (status != DICT_OK) return status;
  std::uint64_t bytes = 0;
  // The write runs first and its status goes to finish, which either puts the new file in place or
  // discards it.
  status = output.finish(writeDictionary(plan, output.fd()), &bytes);
  if (report != nullptr) {
    report->sourceLines = plan.stats.sourceLines;
    report->storedLines = plan.stats.storedLines;
    report->postings = plan.stats.postings;
    report->prefixes = plan.stats.prefixes;
    // The counts describe the plan even when the write failed; only the size depends on a finished
    // file.
    report->bytes = status == DICT_OK ? bytes : 0;
    if (report->size >= SECOND_REPORT_BYTES) {
      report->counts[SYNODICT_COUNT_INDEX_BYTES] = plan.answerIndex.size();
    }
  }
  return status;
}

}  // namespace
}  // namespace synodict

extern "C" SYNODICT_EXPORT std::uint16_t reindexSynoDictAPI(const char* dictPath,
                                                            const SynoDictBuildOptions* options,
                                                            SynoDictBuildReport* report) noexcept {
  using namespace synodict;
  bool index = true;
  if (dictPath == nullptr || !readOptions(options, index)) return DICT_ERR_INVALID_ARGUMENT;
  if (report != nullptr &&
      !sizedWithZeroTail(report, report->size, FIRST_REPORT_BYTES, sizeof *report)) {
    return DICT_ERR_INVALID_ARGUMENT;
  }
  if (report != nullptr) {
    // The caller's inputs are saved because the memset clears the struct to its full stated size;
    // faultSources is read only if the struct reaches that far.
    const std::uint32_t size = report->size;
    SynoDictFault* const faults = report->faults;
    const std::uint32_t capacity = report->faultCapacity;
    std::uint32_t* const sources = size >= SECOND_REPORT_BYTES ? report->faultSources : nullptr;
    std::memset(report, 0, size);
    report->size = size;
    report->faults = faults;
    report->faultCapacity = capacity;
    if (size >= SECOND_REPORT_BYTES) report->faultSources = sources;
  }
  char message[SYNODICT_MESSAGE_BYTES] = {};
  const Diagnostics diagnostics(message, sizeof message);
  Status status;
  try {
    status = reindex(dictPath, index, diagnostics, report);
  } catch (...) {
    status = DICT_ERR_NO_MEMORY;
  }
  if (report != nullptr && report->size >= MESSAGE_REPORT_BYTES) {
    std::size_t n = std::strlen(message);
    if (n > 0 && message[n - 1] == '\n') message[--n] = '\0';
    std::memcpy(report->message, message, n + 1);
  }
  return status;
}
