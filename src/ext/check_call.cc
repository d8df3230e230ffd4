// check_call.cc: checkSynoDictAPI, the format checker and walk over a file
// read as the reader's open reads it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dict/format.h"
#include "dict/rebuild_check.h"
#include "dict/walk.h"
#include "ext/dictionary_file.h"
#include "ext/sized_struct.h"
#include "lookup/answer_index.h"
#include "synodict_ext.h"

namespace synodict {
namespace {

// This is the whole struct, so options that pass the size check hold every field read here and can
// be copied at full size.
constexpr std::uint32_t FIRST_OPTIONS_BYTES = sizeof(SynoDictCheckOptions);
// A report may end just before unicodeVersion. Such a caller gets the fields ahead of it, because
// the final copy is cut to the size it passed.
constexpr std::uint32_t FIRST_REPORT_BYTES = offsetof(SynoDictCheckReport, unicodeVersion);
constexpr std::uint32_t KNOWN_FLAGS = SYNODICT_CHECK_AS_OPEN | SYNODICT_CHECK_TRAILER_ONLY;
// The limit callers see and the one the format code uses must stay equal, so changing one alone
// stops the build.
static_assert(MAX_FILE_BYTES == SYNODICT_MAX_FILE_BYTES);

// Text longer than the field is cut to N - 1 bytes, and the result still ends in a NUL.
template <std::size_t N>
void copyText(char (&to)[N], const std::string& text) {
  std::snprintf(to, N, "%s", text.c_str());
}

// What a trailer records of the file's build.
void describe(const Trailer& trailer, SynoDictCheckReport& out) {
  out.flags |= SYNODICT_CHECKED_TRAILER;
  if (trailer.extendedLimits) out.flags |= SYNODICT_CHECKED_EXTENDED_LIMITS;
  if (trailer.folded) out.flags |= SYNODICT_CHECKED_FOLDED;
  // Whatever is neither of the two UTF-8 rule sets is reported as double-byte.
  out.encoding = trailer.bytes == ByteRules::UTF8_PHRASES ? SYNODICT_UTF8_PHRASES
                 : trailer.bytes == ByteRules::UTF8       ? SYNODICT_UTF8
                                                          : SYNODICT_DOUBLE_BYTE;
  // The version is written only for a folded file, as in "15.1.0" for the numbers 15, 1 and 0.
  // Otherwise the field stays the empty string it was zeroed to.
  if (trailer.folded) {
    std::snprintf(out.unicodeVersion, sizeof out.unicodeVersion, "%u.%u.%u",
                  trailer.unicodeVersion[0], trailer.unicodeVersion[1], trailer.unicodeVersion[2]);
  }
  out.trailerVersion = trailer.version;
  out.hash = trailer.hash;
  copyText(out.encodingName, trailer.encodingName);
  // Without an index the three index fields stay zero, so the flag is what tells a caller to read
  // them.
  if (trailer.hasIndex()) {
    out.flags |= SYNODICT_CHECKED_INDEX;
    out.indexOffset = trailer.indexOffset;
    out.indexBytes = trailer.indexLength;
    out.indexVersion = trailer.indexVersion;
  }
}

// What the walk found of the file's build and shape.
void describe(const WalkResult& walk, SynoDictCheckReport& out) {
  out.contentBytes = walk.trailerOffset;
  out.prefixes = walk.prefixes;
  out.postings = walk.postings;
  out.lines = walk.lines;
  if (walk.hasTrailer) describe(walk.trailer, out);
}

// SYNODICT_CHECK_TRAILER_ONLY: the trailer, read alone.
Status checkTrailer(const char* dictPath, SynoDictCheckReport& out) {
  UniqueFd fd;
  struct stat st {};
  LoadFault fault;
  Status status = openDictionaryFile(dictPath, fd, st, fault);
  out.systemError = fault.systemError;
  if (status == DICT_OK) {
    out.bytes = static_cast<std::uint64_t>(st.st_size);
    // Without a trailer the whole file counts as content. With one its size comes off below: 1000
    // bytes with a 100-byte trailer leave 900.
    out.contentBytes = out.bytes;
    Trailer trailer;
    bool present = false;
    status = readTrailerOf(fd.get(), out.bytes, trailer, present, fault);
    out.systemError = fault.systemError;
    if (status == DICT_OK && present) {
      describe(trailer, out);
      out.contentBytes = out.bytes - trailer.size();
    }
  } else if (status == DICT_ERR_DAMAGED) {
    // A file refused as damaged at the open still has its size reported, from the stat data.
    out.bytes = static_cast<std::uint64_t>(st.st_size);
  }
  if (status != DICT_OK) {
    out.faultOffset = fault.offset;
    copyText(out.fault, fault.what);
  }
  return status;
}

// Hands the file, as far as its structure reads, to the callbacks.
void walkFile(const unsigned char* data, std::size_t size, const SynoDictCheckOptions& o) {
  // With no bytes or no callback to serve, the parse would be wasted.
  if (data == nullptr ||
      (o.section == nullptr && o.posting == nullptr && o.line == nullptr && o.source == nullptr)) {
    return;
  }
  ParsedDictionary parsed;
  const WalkResult walk = walkDictionary(data, size, &parsed);
  for (std::size_t i = 0; i < parsed.sections.size(); ++i) {
    const ParsedSection& s = parsed.sections[i];
    if (o.section != nullptr) {
      SynoDictSection record{};
      // Index entry i begins where the first i entries end.
      record.entryOffset = indexEnd(i);
      record.offset = s.offset;
      // This is the count the section itself states, read from the file, not the number of
      // postings parsed from it.
      record.postings = readLe16(data + s.offset + SECTION_COUNT);
      record.index = static_cast<std::uint32_t>(i);
      record.prefix[0] = s.prefix[0];
      record.prefix[1] = s.prefix[1];
      // A nonzero answer ends the whole walk: no later section, posting or line is handed out, nor
      // the source text.
      if (o.section(o.context, &record) != 0) return;
    }
    if (o.posting == nullptr) continue;
    for (const ParsedPosting& p : s.postings) {
      SynoDictPosting record{};
      // The record is a local reused for nothing else, so the callback must copy what it wants to
      // keep of it.
      record.offset = p.offset;
      record.lineOffset = p.lineOffset;
      record.word = p.word.data();
      record.length = static_cast<std::uint32_t>(p.word.size());
      record.section = static_cast<std::uint32_t>(i);
      if (o.posting(o.context, &record) != 0) return;
    }
  }
  if (o.line != nullptr) {
    for (std::size_t i = 0; i < parsed.lines.size(); ++i) {
      const ParsedLine& l = parsed.lines[i];
      SynoDictLine record{};
      record.offset = l.offset;
      // Lines are numbered from 1, in the order they were parsed.
      record.number = i + 1;
      record.text = l.text.data();
      record.length = static_cast<std::uint32_t>(l.text.size());
      if (o.line(o.context, &record) != 0) return;
    }
  }
  // The source text is rebuilt only from a file whose walk succeeded. It lives in a local buffer
  // that is gone once the callback returns.
  if (o.source != nullptr && walk.ok) {
    const std::vector<unsigned char> text = linesAsSource(data, walk);
    o.source(o.context, reinterpret_cast<const char*>(text.data()), text.size());
  }
}

Status check(const char* dictPath, const SynoDictCheckOptions& o, SynoDictCheckReport& out) {
  // This path returns before the file is loaded, so no callback runs and SYNODICT_CHECK_AS_OPEN
  // has no effect.
  if ((o.flags & SYNODICT_CHECK_TRAILER_ONLY) != 0) return checkTrailer(dictPath, out);
  LoadedDictionary file;
  LoadFault fault;
  Status status = loadDictionary(dictPath, file, fault);
  out.bytes = status == DICT_ERR_FILE ? 0 : file.fileBytes;
  out.systemError = fault.systemError;
  if (status == DICT_ERR_FILE) {
    copyText(out.fault, fault.what);
    return status;
  }
  // Done before the verdict, so a damaged file is still described as far as the walk got.
  describe(file.walk, out);
  // A file the open maps is checked as the open checks it: a fault of the
  // hash or of the index's frame is the open's fault. Its structure is
  // then the full check's to look at.
  Trailer trailer;
  if (file.data.data() != nullptr && readTrailer(file.data.data(), file.size, trailer, nullptr) &&
      trailer.indexVersion == ANSWER_INDEX_VERSION) {
    StoredIndex index;
    LoadFault mapped;
    // A failure here replaces the load's own status and fault. A success clears the load's status
    // only under SYNODICT_CHECK_AS_OPEN; otherwise damage found by the load stands and the full
    // check is skipped.
    const Status asOpened = checkIndexed(file.data.data(), file.size, trailer, index, mapped);
    if (asOpened != DICT_OK) {
      status = asOpened;
      fault = mapped;
    } else if ((o.flags & SYNODICT_CHECK_AS_OPEN) != 0) {
      status = DICT_OK;
    }
  }
  if (status == DICT_OK && (o.flags & SYNODICT_CHECK_AS_OPEN) == 0) {
    CheckResult verdict;
    // The checker's findings come back in the verdict; a status other than DICT_OK means it could
    // not finish, and is reported as lack of memory.
    if (checkWhole(file, verdict) != DICT_OK) return DICT_ERR_NO_MEMORY;
    if (!verdict.ok) {
      status = DICT_ERR_DAMAGED;
      fault.offset = verdict.faultOffset;
      fault.what = verdict.fault;
    }
  }
  if (status == DICT_ERR_DAMAGED) {
    out.faultOffset = fault.offset;
    copyText(out.fault, fault.what);
  }
  // The callbacks run after the status is settled, and for damaged files too; their answers do not
  // change it.
  walkFile(file.data.data(), file.size, o);
  return status;
}

}  // namespace
}  // namespace synodict

extern "C" SYNODICT_EXPORT std::uint16_t checkSynoDictAPI(const char* dictPath,
                                                          const SynoDictCheckOptions* options,
                                                          SynoDictCheckReport* report) noexcept {
  using namespace synodict;
  if (dictPath == nullptr) return DICT_ERR_INVALID_ARGUMENT;
  SynoDictCheckOptions o{};
  if (options != nullptr) {
    if (!sizedWithZeroTail(options, options->size, FIRST_OPTIONS_BYTES, sizeof o)) {
      return DICT_ERR_INVALID_ARGUMENT;
    }
    // The size check above guarantees at least this many bytes to read.
    std::memcpy(&o, options, sizeof o);
    if ((o.flags & ~KNOWN_FLAGS) != 0) return DICT_ERR_INVALID_ARGUMENT;
  }
  if (report != nullptr &&
      !sizedWithZeroTail(report, report->size, FIRST_REPORT_BYTES, sizeof *report)) {
    return DICT_ERR_INVALID_ARGUMENT;
  }
  // Built apart and copied whole: a failure leaves no half-written report.
  SynoDictCheckReport out{};
  out.size = FIRST_REPORT_BYTES;
  Status status;
  try {
    status = synodict::check(dictPath, o, out);
  } catch (...) {
    // Drops whatever was filled in before the throw, so the caller sees an empty report beside the
    // error.
    out = SynoDictCheckReport{};
    out.size = FIRST_REPORT_BYTES;
    status = DICT_ERR_NO_MEMORY;
  }
  if (report != nullptr) {
    // The copy below overwrites the size field, so the caller's value is kept here and put back
    // afterwards.
    const std::uint32_t callerSize = report->size;
    // The smaller size wins: a short report gets only its leading fields, and bytes past the known
    // struct in a longer one are left alone.
    std::memcpy(report, &out, std::min<std::size_t>(callerSize, sizeof out));
    report->size = callerSize;
  }
  return status;
}
