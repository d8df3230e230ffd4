// build.cc: buildSynoDictAPI and its kin, the companion library's build
// calls over the file module that createSynoDictAPI uses too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "build/build_file.h"
#include "ext/encoding_check.h"
#include "ext/faults.h"
#include "ext/fold.h"
#include "ext/sized_struct.h"
#include "lookup/answer_index.h"
#include "source/convert.h"
#include "synodict_ext.h"

namespace synodict {
namespace {

// The sizes of the structs' first versions: nothing smaller holds their
// fields. A caller built against a later header may pass a larger struct;
// what lies past the fields this library knows must then be zero, so that
// no option it set is silently ignored.
constexpr std::uint32_t FIRST_OPTIONS_BYTES = offsetof(SynoDictBuildOptions, sourceEncoding);
constexpr std::uint32_t FIRST_REPORT_BYTES = offsetof(SynoDictBuildReport, message);
// A report of fewer bytes than this receives no diagnostic line.
constexpr std::uint32_t MESSAGE_REPORT_BYTES = offsetof(SynoDictBuildReport, faultSources);
constexpr std::uint32_t SECOND_REPORT_BYTES = sizeof(SynoDictBuildReport);
constexpr std::uint32_t KNOWN_FLAGS = SYNODICT_BUILD_IN_PLACE | SYNODICT_BUILD_EXTENDED_LIMITS |
                                      SYNODICT_BUILD_SKIP_BAD_LINES | SYNODICT_BUILD_FOLD |
                                      SYNODICT_BUILD_NO_FOLD | SYNODICT_BUILD_SKIP_BAD_WORDS |
                                      SYNODICT_BUILD_NO_INDEX;

// The one folder of every build: it holds no state.
const Utf8procFolder FOLDER;
const AnswerIndexWriter INDEXER;

// What the caller asked for, or why it cannot be: an empty `refusal` with
// `valid` false breaks the rules of the struct, a refusal names what a
// dictionary cannot be.
struct ReadOptions {
  bool valid = false;
  std::string refusal;
};

void refuse(ReadOptions& read, const std::string& why) {
  read.valid = false;
  read.refusal = why;
}

ReadOptions readOptions(const SynoDictBuildOptions* options, FileBuildRequest& request) {
  ReadOptions read;
  SynoDictBuildOptions o{};
  if (options != nullptr) {
    if (!sizedWithZeroTail(options, options->size, FIRST_OPTIONS_BYTES, sizeof o)) return read;
    std::memcpy(&o, options, options->size < sizeof o ? options->size : sizeof o);
  }
  if (o.encoding != SYNODICT_DOUBLE_BYTE && o.encoding != SYNODICT_UTF8 &&
      o.encoding != SYNODICT_UTF8_PHRASES) {
    return read;
  }
  if ((o.flags & ~KNOWN_FLAGS) != 0 || o.reserved != 0 || o.reserved2 != 0) return read;
  const bool phrases = o.encoding == SYNODICT_UTF8_PHRASES;
  // Folding is defined for the phrase rules: a folded character may be
  // punctuation the stricter rules refuse (U+037E folds to ";").
  if ((o.flags & SYNODICT_BUILD_FOLD) != 0 &&
      ((o.flags & SYNODICT_BUILD_NO_FOLD) != 0 || !phrases)) {
    return read;
  }
  // Only the phrase rules never cut a word, so that a word is what lies
  // between two "/"s.
  if ((o.flags & SYNODICT_BUILD_SKIP_BAD_WORDS) != 0 && !phrases) return read;
  // The name is shown wherever the dictionary is described, so it holds no
  // byte that a terminal would act on.
  const bool named = o.encodingName != nullptr && o.encodingName[0] != '\0';
  if (named && !isRecordableEncodingName(o.encodingName)) return read;
  read.valid = true;
  if (o.format > SYNODICT_FORMAT_SOLR) {
    refuse(read, "unknown source format " + std::to_string(o.format));
    return read;
  }
  request.format = static_cast<SourceFormat>(o.format);
  request.converted = o.sourceEncoding != nullptr;
  if (request.converted) request.sourceEncoding = o.sourceEncoding;
  request.rules.bytes = phrases                       ? ByteRules::UTF8_PHRASES
                        : o.encoding == SYNODICT_UTF8 ? ByteRules::UTF8
                                                      : ByteRules::DOUBLE_BYTE;
  if (named) request.rules.encodingName = o.encodingName;
  if (phrases && named && !isUtf8EncodingName(o.encodingName)) {
    refuse(read, std::string("the phrase rules build a UTF-8 dictionary, not ") + o.encodingName);
    return read;
  }
  if (request.converted || request.format != SourceFormat::LINES) {
    // Converted text, and a format's, are in the dictionary's encoding,
    // whose name decides the rules: UTF-8 unless another is named.
    const std::string name = named ? std::string(o.encodingName) : std::string("UTF-8");
    const bool utf8 = isUtf8EncodingName(name);
    if (request.format != SourceFormat::LINES && !utf8) {
      refuse(read, "a MyThes or synonyms.txt source builds a UTF-8 dictionary, not " + name);
      return read;
    }
    if (o.encoding == SYNODICT_UTF8 && !utf8) {
      refuse(read, "the UTF-8 rules convert a source to UTF-8, not " + name);
      return read;
    }
    if (!phrases) request.rules.bytes = utf8 ? ByteRules::UTF8 : ByteRules::DOUBLE_BYTE;
    request.rules.encodingName = utf8 ? "UTF-8" : name;
  }
  if (phrases && buildFolds(o.flags, o.format)) {
    request.rules.folded = true;
    request.rules.folder = &FOLDER;
    foldingUnicodeVersion(request.rules.unicodeVersion);
  }
  request.rules.extendedLimits = (o.flags & SYNODICT_BUILD_EXTENDED_LIMITS) != 0;
  request.rules.skipBadLines = (o.flags & SYNODICT_BUILD_SKIP_BAD_LINES) != 0;
  // A thesaurus is data nobody here wrote: under the phrase rules a word
  // of it that no rule set stores (too long, a control character) is left
  // out alone and reported, as the format leaves out a word holding "/".
  request.rules.skipBadWords = (o.flags & SYNODICT_BUILD_SKIP_BAD_WORDS) != 0 ||
                               (phrases && o.format == SYNODICT_FORMAT_MYTHES);
  request.rules.trailer = true;
  if ((o.flags & SYNODICT_BUILD_NO_INDEX) == 0) request.rules.indexer = &INDEXER;
  request.mode = (o.flags & SYNODICT_BUILD_IN_PLACE) != 0 ? WriteMode::IN_PLACE : WriteMode::ATOMIC;
  return read;
}

// Why a dictionary cannot record `name`.
std::string encodingRefusal(const std::string& name, IconvEncodingCheck::Opened opened) {
  switch (opened) {
    case IconvEncodingCheck::Opened::NOT_ASCII:
      return name +
             " does not keep the ASCII letters, digits and \"/\" as they are: a "
             "dictionary cannot hold it";
    case IconvEncodingCheck::Opened::SINGLE_BYTE:
      return name +
             " is a single-byte encoding, which no dictionary holds: build a UTF-8 one "
             "converted from " +
             name;
    default:
      return "cannot convert from " + name + ": iconv knows no such conversion";
  }
}

// Writes `line` as the report's diagnostic line, when it has room for one.
void explain(SynoDictBuildReport* report, const std::string& line) {
  if (report == nullptr || report->size < MESSAGE_REPORT_BYTES) return;
  Diagnostics diagnostics(report->message, sizeof report->message);
  const std::string withLf = line + "\n";
  diagnostics.write(withLf.data(), withLf.size());
}

// Builds into `dictPath`, or into the caller's descriptor `dictFd` when
// `dictPath` is null.
Status build(const char* const* sourcePaths, std::size_t sourceCount, const char* dictPath,
             int dictFd, const SynoDictBuildOptions* options, SynoDictBuildReport* report) {
  if (sourcePaths == nullptr || sourceCount == 0 || (dictPath == nullptr && dictFd < 0)) {
    return DICT_ERR_INVALID_ARGUMENT;
  }
  for (std::size_t i = 0; i < sourceCount; ++i) {
    if (sourcePaths[i] == nullptr) return DICT_ERR_INVALID_ARGUMENT;
  }
  if (report != nullptr &&
      !sizedWithZeroTail(report, report->size, FIRST_REPORT_BYTES, sizeof *report)) {
    return DICT_ERR_INVALID_ARGUMENT;
  }
  FileBuildRequest request;
  request.sourcePaths = sourcePaths;
  request.sourceCount = sourceCount;
  request.dictPath = dictPath;
  const ReadOptions read = readOptions(options, request);
  if (!read.valid) {
    if (!read.refusal.empty()) explain(report, read.refusal);
    return DICT_ERR_INVALID_ARGUMENT;
  }
  std::unique_ptr<IconvEncodingCheck> check;
  if (!request.rules.encodingName.empty()) {
    IconvEncodingCheck::Opened opened = IconvEncodingCheck::Opened::OK;
    check = IconvEncodingCheck::open(request.rules.encodingName, request.rules.bytes, &opened);
    if (opened == IconvEncodingCheck::Opened::NO_MEMORY) return DICT_ERR_NO_MEMORY;
    if (opened != IconvEncodingCheck::Opened::OK) {
      explain(report, encodingRefusal(request.rules.encodingName, opened));
      return DICT_ERR_INVALID_ARGUMENT;
    }
    request.rules.encodingCheck = check.get();
  }
  if (dictPath == nullptr) {
    request.mode = WriteMode::DESCRIPTOR;
    request.dictFd = dictFd;
  }
  ReportFaults sink(report != nullptr ? report->faults : nullptr,
                    report != nullptr ? report->faultCapacity : 0);
  request.faults = &sink;
  const bool second = report != nullptr && report->size >= SECOND_REPORT_BYTES;
  if (second) request.faultSources = report->faults != nullptr ? report->faultSources : nullptr;
  if (report != nullptr && report->size >= MESSAGE_REPORT_BYTES) {
    request.diagnostics = Diagnostics(report->message, sizeof report->message);
  }
  const FileBuildResult built = buildDictionaryFile(request);
  if (built.status == DICT_ERR_INVALID_ARGUMENT) {
    explain(report, built.error);
    return built.status;
  }
  if (report != nullptr) {
    // Field by field: only what this library knows, within the caller's
    // size; the line is written as the build meets it.
    report->sourceLines = built.stats.sourceLines;
    report->storedLines = built.stats.storedLines;
    report->postings = built.stats.postings;
    report->bytes = built.status == DICT_OK ? built.fileBytes : 0;
    report->prefixes = built.stats.prefixes;
    report->faultTotal = sink.total;
    report->faultCount = sink.count;
    if (second) {
      const FormatCounts& c = built.counts;
      const std::uint64_t counts[] = {
          c.entries,         c.groups,         c.wordsKept,
          c.antonyms,        c.genericTerms,   c.relatedTerms,
          c.unknownMarkers,  c.labelsStripped, c.badWordsSkipped + built.stats.badWordsSkipped,
          c.duplicateGroups, built.indexBytes};
      std::memset(report->counts, 0, sizeof report->counts);
      std::memcpy(report->counts, counts, sizeof counts);
    }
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
    if (dictPath == nullptr) return DICT_ERR_INVALID_ARGUMENT;
    return synodict::build(&sourcePath, 1, dictPath, -1, options, report);
  } catch (...) {
    // Only the names' copies and the encoding's check allocate here,
    // before anything else.
    return DICT_ERR_NO_MEMORY;
  }
}

extern "C" SYNODICT_EXPORT std::uint16_t buildSourcesSynoDictAPI(
    const char* const* sourcePaths, std::size_t sourceCount, const char* dictPath,
    const SynoDictBuildOptions* options, SynoDictBuildReport* report) noexcept {
  try {
    if (dictPath == nullptr) return DICT_ERR_INVALID_ARGUMENT;
    return synodict::build(sourcePaths, sourceCount, dictPath, -1, options, report);
  } catch (...) {
    return DICT_ERR_NO_MEMORY;
  }
}

extern "C" SYNODICT_EXPORT std::uint16_t buildIntoSynoDictAPI(
    const char* sourcePath, int dictFd, const SynoDictBuildOptions* options,
    SynoDictBuildReport* report) noexcept {
  try {
    return synodict::build(&sourcePath, 1, nullptr, dictFd, options, report);
  } catch (...) {
    return DICT_ERR_NO_MEMORY;
  }
}
