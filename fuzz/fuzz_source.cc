// fuzz_source.cc: any bytes as one or two sources read in an encoding of a
// table, "auto" among them, and built through buildSourcesSynoDictAPI.
// Whatever the bytes, every fault names a source of the list, comes in
// order (by source, then at most one a line), stands within its own
// source's bytes, and a build succeeds exactly when it writes a dictionary
// that passes the check; a failed one leaves the old file as it was.
//
// Input: the encoding's index, a byte of choices (bit 0: skip bad lines,
// bit 1: two sources split at the middle), then the source bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "synodict_ext.h"

namespace {

constexpr const char* ENCODINGS[] = {"auto",     "ISO-8859-1", "CP1252", "UTF-16LE",  "UTF-16",
                                     "UTF-32BE", "GBK",        "UTF-8",  "SHIFT_JIS", "KOI8-R"};
constexpr const char* OLD_DICTIONARY = "an old dictionary";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using synodict::fuzz::pathIn;
  if (size < 2) return 0;
  const char* encoding = ENCODINGS[data[0] % (sizeof ENCODINGS / sizeof ENCODINGS[0])];
  const bool skip = (data[1] & 1) != 0;
  const std::string bytes(reinterpret_cast<const char*>(data + 2), size - 2);
  std::vector<std::string> sources;
  if ((data[1] & 2) != 0) {
    sources = {bytes.substr(0, bytes.size() / 2), bytes.substr(bytes.size() / 2)};
  } else {
    sources = {bytes};
  }
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    paths.push_back(pathIn(i == 0 ? "source-0.txt" : "source-1.txt"));
    synodict::fuzz::writeBytes(paths.back(), sources[i]);
  }
  std::vector<const char*> names;
  for (const std::string& p : paths) names.push_back(p.c_str());
  const std::string dict = pathIn("source.dict");
  synodict::fuzz::writeBytes(dict, OLD_DICTIONARY);

  SynoDictBuildOptions options{};
  options.size = sizeof options;
  options.flags = SYNODICT_BUILD_EXTENDED_LIMITS | (skip ? SYNODICT_BUILD_SKIP_BAD_LINES : 0);
  options.sourceEncoding = encoding;
  // A source has at most one fault a byte, and one more line than bytes.
  std::vector<SynoDictFault> faults(bytes.size() + 4);
  std::vector<std::uint32_t> origins(faults.size());
  SynoDictBuildReport report{};
  report.size = sizeof report;
  report.faults = faults.data();
  report.faultCapacity = static_cast<std::uint32_t>(faults.size());
  report.faultSources = origins.data();
  const std::uint16_t status =
      buildSourcesSynoDictAPI(names.data(), names.size(), dict.c_str(), &options, &report);

  FUZZ_CHECK(status != DICT_ERR_INVALID_ARGUMENT);
  FUZZ_CHECK(report.faultCount == report.faultTotal);
  for (std::uint32_t i = 0; i < report.faultCount; ++i) {
    const SynoDictFault& f = faults[i];
    FUZZ_CHECK(origins[i] < sources.size());
    FUZZ_CHECK(f.line >= 1 && f.column >= 1);
    FUZZ_CHECK(f.offset <= sources[origins[i]].size());
    FUZZ_CHECK(f.text[0] != '\0');
    FUZZ_CHECK(
        (f.kind >= SYNODICT_FAULT_INVALID_BYTE && f.kind <= SYNODICT_FAULT_NOT_CONVERTIBLE) ||
        f.kind == SYNODICT_FAULT_NOT_UTF8);
    if (i > 0) {
      FUZZ_CHECK(origins[i - 1] <= origins[i]);
      if (origins[i - 1] == origins[i]) FUZZ_CHECK(faults[i - 1].line < f.line);
    }
  }
  if (status == DICT_OK) {
    SynoDictCheckReport check{};
    check.size = sizeof check;
    FUZZ_CHECK(checkSynoDictAPI(dict.c_str(), nullptr, &check) == DICT_OK);
    FUZZ_CHECK(report.bytes == check.bytes);
  } else {
    FUZZ_CHECK(synodict::fuzz::readBytes(dict) == OLD_DICTIONARY);
  }
  return 0;
}
