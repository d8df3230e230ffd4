// build.cc: buildSynoDictAPI, the companion library's build call over the
// file module that createSynoDictAPI uses too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "build/build_file.h"
#include "ext/encoding_check.h"
#include "ext/faults.h"
#include "ext/fold.h"
#include "ext/sized_struct.h"
#include "synodict_ext.h"

namespace synodict {
namespace {

// The sizes of the structs' first versions: nothing smaller holds their
// fields. A caller built against a later header may pass a larger struct;
// what lies past the fields this library knows must then be zero, so that
// no option it set is silently ignored.
constexpr std::uint32_t FIRST_OPTIONS_BYTES = sizeof(SynoDictBuildOptions);
constexpr std::uint32_t FIRST_REPORT_BYTES = offsetof(SynoDictBuildReport, message);
// A report of fewer bytes than this receives no diagnostic line.
constexpr std::uint32_t MESSAGE_REPORT_BYTES = sizeof(SynoDictBuildReport);
constexpr std::uint32_t KNOWN_FLAGS = SYNODICT_BUILD_IN_PLACE | SYNODICT_BUILD_EXTENDED_LIMITS |
                                      SYNODICT_BUILD_SKIP_BAD_LINES | SYNODICT_BUILD_FOLD |
                                      SYNODICT_BUILD_NO_FOLD | SYNODICT_BUILD_SKIP_BAD_WORDS;

// The one folder of every build: it holds no state.
const Utf8procFolder FOLDER;

// The caller's options as rules and a write mode; false when they break
// the rules of the struct.
bool readOptions(const SynoDictBuildOptions* options, FileBuildRequest& request) {
  SynoDictBuildOptions o{};
  if (options != nullptr) {
    if (!sizedWithZeroTail(options, options->size, FIRST_OPTIONS_BYTES, sizeof o)) return false;
    std::memcpy(&o, options, sizeof o);
  }
  if (o.encoding != SYNODICT_DOUBLE_BYTE && o.encoding != SYNODICT_UTF8 &&
      o.encoding != SYNODICT_UTF8_PHRASES) {
    return false;
  }
  if ((o.flags & ~KNOWN_FLAGS) != 0 || o.reserved != 0) return false;
  const bool phrases = o.encoding == SYNODICT_UTF8_PHRASES;
  // Folding is defined for the phrase rules: a folded character may be
  // punctuation the stricter rules refuse (U+037E folds to ";").
  if ((o.flags & SYNODICT_BUILD_FOLD) != 0 &&
      ((o.flags & SYNODICT_BUILD_NO_FOLD) != 0 || !phrases)) {
    return false;
  }
  // Only the phrase rules never cut a word, so that a word is what lies
  // between two "/"s.
  if ((o.flags & SYNODICT_BUILD_SKIP_BAD_WORDS) != 0 && !phrases) return false;
  // The name is shown wherever the dictionary is described, so it holds no
  // byte that a terminal would act on.
  if (o.encodingName != nullptr && o.encodingName[0] != '\0' &&
      !isRecordableEncodingName(o.encodingName)) {
    return false;
  }
  request.rules.bytes = phrases                       ? ByteRules::UTF8_PHRASES
                        : o.encoding == SYNODICT_UTF8 ? ByteRules::UTF8
                                                      : ByteRules::DOUBLE_BYTE;
  if (phrases && buildFolds(o.flags, FORMAT_OF_LINES)) {
    request.rules.folded = true;
    request.rules.folder = &FOLDER;
    foldingUnicodeVersion(request.rules.unicodeVersion);
  }
  request.rules.extendedLimits = (o.flags & SYNODICT_BUILD_EXTENDED_LIMITS) != 0;
  request.rules.skipBadLines = (o.flags & SYNODICT_BUILD_SKIP_BAD_LINES) != 0;
  request.rules.skipBadWords = (o.flags & SYNODICT_BUILD_SKIP_BAD_WORDS) != 0;
  request.rules.trailer = true;
  if (o.encodingName != nullptr) request.rules.encodingName = o.encodingName;
  request.mode = (o.flags & SYNODICT_BUILD_IN_PLACE) != 0 ? WriteMode::IN_PLACE : WriteMode::ATOMIC;
  return true;
}

// Builds into `dictPath`, or into the caller's descriptor `dictFd` when
// `dictPath` is null.
Status build(const char* sourcePath, const char* dictPath, int dictFd,
             const SynoDictBuildOptions* options, SynoDictBuildReport* report) {
  if (sourcePath == nullptr || (dictPath == nullptr && dictFd < 0)) {
    return DICT_ERR_INVALID_ARGUMENT;
  }
  if (report != nullptr &&
      !sizedWithZeroTail(report, report->size, FIRST_REPORT_BYTES, sizeof *report)) {
    return DICT_ERR_INVALID_ARGUMENT;
  }
  FileBuildRequest request;
  request.sourcePath = sourcePath;
  request.dictPath = dictPath;
  if (!readOptions(options, request)) return DICT_ERR_INVALID_ARGUMENT;
  std::unique_ptr<IconvEncodingCheck> check;
  if (!request.rules.encodingName.empty()) {
    IconvEncodingCheck::Opened opened = IconvEncodingCheck::Opened::OK;
    check = IconvEncodingCheck::open(request.rules.encodingName, request.rules.bytes, &opened);
    if (opened == IconvEncodingCheck::Opened::UNKNOWN) return DICT_ERR_INVALID_ARGUMENT;
    if (opened == IconvEncodingCheck::Opened::NO_MEMORY) return DICT_ERR_NO_MEMORY;
    request.rules.encodingCheck = check.get();
  }
  if (dictPath == nullptr) {
    request.mode = WriteMode::DESCRIPTOR;
    request.dictFd = dictFd;
  }
  ReportFaults sink(report != nullptr ? report->faults : nullptr,
                    report != nullptr ? report->faultCapacity : 0);
  request.faults = &sink;
  if (report != nullptr && report->size >= MESSAGE_REPORT_BYTES) {
    request.diagnostics = Diagnostics(report->message, sizeof report->message);
  }
  const FileBuildResult built = buildDictionaryFile(request);
  if (report != nullptr) {
    // Field by field: only what this library knows, every field of which
    // lies within the first version's size; the line is written as the
    // build meets it.
    report->sourceLines = built.stats.sourceLines;
    report->storedLines = built.stats.storedLines;
    report->postings = built.stats.postings;
    report->bytes = built.status == DICT_OK ? built.fileBytes : 0;
    report->prefixes = built.stats.prefixes;
    report->faultTotal = sink.total;
    report->faultCount = sink.count;
  }
  return built.status;
}

}  // namespace
}  // namespace synodict

extern "C" SYNODICT_EXPORT std::uint16_t buildSynoDictAPI(const char* sourcePath,
                                                          const char* dictPath,
                                                          const SynoDictBuildOptions* options,
                                                          SynoDictBuildReport* report) noexcept {
  try {
    return synodict::build(sourcePath, dictPath, -1, options, report);
  } catch (...) {
    // Only the encoding name's copy and its check allocate here, before
    // anything else.
    return DICT_ERR_NO_MEMORY;
  }
}

extern "C" SYNODICT_EXPORT std::uint16_t buildIntoSynoDictAPI(
    const char* sourcePath, int dictFd, const SynoDictBuildOptions* options,
    SynoDictBuildReport* report) noexcept {
  try {
    return synodict::build(sourcePath, nullptr, dictFd, options, report);
  } catch (...) {
    return DICT_ERR_NO_MEMORY;
  }
}
