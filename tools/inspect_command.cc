// inspect_command.cc: synodict check and synodict dump, over the
// companion's check call and its walk of the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli.h"
#include "progress.h"
#include "synodict_ext.h"
#include "text_codec.h"

namespace synodict {
namespace {

constexpr const char* CHECK_HELP =
    "Usage: synodict check DICT\n"
    "Verify the dictionary file DICT against every rule of the file format\n"
    "and, when it ends in a trailer, against the hash the trailer records;\n"
    "print a summary, or the first fault and its file offset (exit status\n"
    "4).\n"
    "\n"
    "  --help  show this help\n";

constexpr const char* DUMP_HELP =
    "Usage: synodict dump [--lines] [--encoding ENC] DICT\n"
    "Print the index, the posting sections, the line records, the stored\n"
    "answer index and the trailer of the dictionary file DICT, with their\n"
    "file offsets.\n"
    "\n"
    "  --lines         print only the stored lines, as a source text that\n"
    "                  'synodict build' turns back into the same file\n"
    "  --encoding ENC  the dictionary holds ENC: show its text converted to\n"
    "                  the terminal's encoding\n"
    "  --help          show this help\n";

// The index follows the file's header, its u16 count of entries
// (synodict-format(5)).
constexpr std::uint64_t INDEX_OFFSET = 2;

// The walk as the tool keeps it: records with their bytes in one block.
// A file's offsets, and its words and lines together, fit in 32 bits.
struct Posting {
  std::uint32_t offset;
  std::uint32_t lineOffset;
  std::uint32_t wordAt;  // in Inspected::text
  std::uint32_t length;
};

struct Section {
  SynoDictSection entry;
  std::vector<Posting> postings;
};

struct Line {
  std::uint64_t offset;
  std::size_t textAt;  // in Inspected::text
  std::size_t length;
};

// What the walk is for: none for check, the listing, or the lines (as the
// source the call gives, unless they are to be converted).
enum class Walk { NONE, LISTING, LINES, CONVERTED_LINES };

// What the check call found and, for dump, the file as far as it reads.
struct Inspected {
  SynoDictCheckReport report{};
  std::uint16_t status = DICT_OK;
  std::vector<Section> sections;
  std::vector<Line> lines;
  std::string text;        // the postings' words and the lines' texts
  bool hasSource = false;  // the structure reads whole: the lines as a source
  std::string source;      // written once the progress note is gone

  bool passed() const { return status == DICT_OK; }
  std::string_view bytes(std::size_t at, std::size_t length) const {
    return std::string_view(text).substr(at, length);
  }
  // The postings of the sections that read whole.
  std::size_t postingCount() const {
    std::size_t n = 0;
    for (const Section& s : sections) {
      if (s.postings.size() == s.entry.postings) n += s.postings.size();
    }
    return n;
  }
};

int onSection(void* context, const SynoDictSection* section) {
  static_cast<Inspected*>(context)->sections.push_back(Section{*section, {}});
  return 0;
}

int onPosting(void* context, const SynoDictPosting* posting) {
  auto& in = *static_cast<Inspected*>(context);
  in.sections[posting->section].postings.push_back(Posting{
      static_cast<std::uint32_t>(posting->offset), static_cast<std::uint32_t>(posting->lineOffset),
      static_cast<std::uint32_t>(in.text.size()), posting->length});
  in.text.append(posting->word, posting->length);
  return 0;
}

int onLine(void* context, const SynoDictLine* line) {
  auto& in = *static_cast<Inspected*>(context);
  in.lines.push_back(Line{line->offset, in.text.size(), line->length});
  in.text.append(line->text, line->length);
  return 0;
}

int onSource(void* context, const char* text, std::size_t length) {
  auto& in = *static_cast<Inspected*>(context);
  in.hasSource = true;
  in.source.assign(text, length);
  return 0;
}

// Checks `path` whole and walks it as far as it is well-formed for `walk`.
// False (after the message) when it cannot be read.
bool inspect(const std::string& path, Walk walk, Inspected& out) {
  SynoDictCheckOptions options{};
  options.size = sizeof options;
  options.context = &out;
  if (walk == Walk::LISTING) {
    options.section = onSection;
    options.posting = onPosting;
  }
  if (walk != Walk::NONE) options.line = onLine;
  if (walk == Walk::LINES) options.source = onSource;
  out.report.size = sizeof out.report;
  {
    const ProgressNote note("checking " + path + fileSizeText(path));
    out.status = checkSynoDictAPI(path.c_str(), &options, &out.report);
  }
  if (out.status == DICT_ERR_FILE) {
    printError(path + ": " + out.report.fault);
    return false;
  }
  if (out.status == DICT_ERR_NO_MEMORY) {
    printError(path + ": not enough memory to check it");
    return false;
  }
  return true;
}

// "UTF-8 rules, extended limits, encoding UTF-8", for the summaries.
std::string describeTrailer(const SynoDictCheckReport& report) {
  std::string text = report.encoding == SYNODICT_UTF8_PHRASES ? "UTF-8 phrase rules"
                     : report.encoding == SYNODICT_UTF8       ? "UTF-8 rules"
                                                              : "double-byte rules";
  if ((report.flags & SYNODICT_CHECKED_EXTENDED_LIMITS) != 0) text += ", extended limits";
  if ((report.flags & SYNODICT_CHECKED_FOLDED) != 0) {
    text += std::string(", folded (Unicode ") + escapeBytes(report.unicodeVersion, true) + ")";
  }
  text += report.encodingName[0] != '\0'
              ? std::string(", encoding ") + escapeBytes(report.encodingName, true)
              : ", no encoding recorded";
  if ((report.flags & SYNODICT_CHECKED_INDEX) != 0) {
    text += ", stored answer index of " + std::to_string(report.indexBytes) + " bytes";
  }
  return text;
}

// "stored answer index at 0x1A0, 512 bytes, version 1", for the listing.
std::string describeIndex(const SynoDictCheckReport& report) {
  return "stored answer index at " + hexOffset(report.indexOffset) + ", " +
         std::to_string(report.indexBytes) + " bytes, version " +
         std::to_string(report.indexVersion);
}

bool hasTrailer(const SynoDictCheckReport& report) {
  return (report.flags & SYNODICT_CHECKED_TRAILER) != 0;
}

std::string describeFault(const std::string& path, const SynoDictCheckReport& report) {
  return path + ": damaged at offset " + hexOffset(report.faultOffset) + " (" +
         std::to_string(report.faultOffset) + "): " + report.fault;
}

// Text for a person: converted when an encoding is given (escaped where it
// will not convert, as a damaged file may hold anything), raw otherwise.
std::string shown(const TextCodec* codec, std::string_view bytes) {
  std::string converted;
  if (codec != nullptr) {
    if (codec->convert(bytes, converted)) return escapeBytes(converted);
    return escapeBytes(bytes, true);
  }
  return escapeBytes(bytes);
}

std::string prefixHex(const unsigned char prefix[2]) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%02X %02X", prefix[0], prefix[1]);
  return buffer;
}

void dumpListing(const std::string& path, const Inspected& in, const TextCodec* codec) {
  const SynoDictCheckReport& r = in.report;
  // The counts of a damaged file are those of the part that reads, not
  // what its header claims.
  std::printf("%s: %llu bytes, %zu prefixes, %zu postings, %zu lines%s\n", path.c_str(),
              static_cast<unsigned long long>(r.bytes), in.sections.size(), in.postingCount(),
              in.lines.size(), in.passed() ? "" : " (damaged: listed as far as it reads)");
  std::printf("\nindex at %s, %zu entries\n", hexOffset(INDEX_OFFSET).c_str(), in.sections.size());
  for (const Section& s : in.sections) {
    const SynoDictSection& e = s.entry;
    const std::string text(reinterpret_cast<const char*>(e.prefix), e.prefix[1] == 0 ? 1 : 2);
    std::printf("  %-8s prefix %s  section at %-8s %s\n", hexOffset(e.entryOffset).c_str(),
                prefixHex(e.prefix).c_str(), hexOffset(e.offset).c_str(),
                shown(codec, text).c_str());
  }
  for (const Section& s : in.sections) {
    std::printf("\nsection %s at %s, %zu postings\n", prefixHex(s.entry.prefix).c_str(),
                hexOffset(s.entry.offset).c_str(), s.postings.size());
    for (const Posting& p : s.postings) {
      std::printf("  %-8s line at %-8s %s\n", hexOffset(p.offset).c_str(),
                  hexOffset(p.lineOffset).c_str(),
                  shown(codec, in.bytes(p.wordAt, p.length)).c_str());
    }
  }
  std::printf("\nlines, %zu records\n", in.lines.size());
  for (std::size_t i = 0; i < in.lines.size(); ++i) {
    const Line& line = in.lines[i];
    std::printf("  %-8s line %-5zu  %s\n", hexOffset(line.offset).c_str(), i + 1,
                shown(codec, in.bytes(line.textAt, line.length)).c_str());
  }
  if ((r.flags & SYNODICT_CHECKED_INDEX) != 0) std::printf("\n%s\n", describeIndex(r).c_str());
  if (hasTrailer(r)) {
    char hash[24];
    std::snprintf(hash, sizeof hash, "%016llX", static_cast<unsigned long long>(r.hash));
    std::printf(
        "\ntrailer at %s, %llu bytes, version %u\n  %s\n  hash %s of the %llu bytes before\n",
        hexOffset(r.contentBytes).c_str(),
        static_cast<unsigned long long>(r.bytes - r.contentBytes),
        static_cast<unsigned>(r.trailerVersion), describeTrailer(r).c_str(), hash,
        static_cast<unsigned long long>(r.contentBytes));
  } else {
    std::printf("\nno trailer\n");
  }
}

// The lines as a source that builds the same file again (under the rules
// of its trailer, as the call hands it out), or, converted or from a
// damaged file, as far as they go:
// every line but the last ends in LF, the last one too unless it ends in
// "/", which only the last byte of a source may be.
// Writes `text` as it stands, but for a line holding a control byte other
// than the LFs between lines: no build writes one, and a crafted file's
// line may be an escape sequence for the terminal. Such a line is written
// with its control bytes and backslashes as \xNN.
void writeLines(std::string_view text) {
  for (std::size_t pos = 0; pos <= text.size();) {
    const std::size_t end = std::min(text.find('\n', pos), text.size());
    const std::string_view line = text.substr(pos, end - pos);
    const bool control = std::any_of(line.begin(), line.end(), [](char ch) {
      const auto c = static_cast<unsigned char>(ch);
      return c < 0x20 || c == 0x7F;
    });
    const std::string shown = control ? escapeBytes(line) : std::string();
    const std::string_view out = control ? std::string_view(shown) : line;
    std::fwrite(out.data(), 1, out.size(), stdout);
    if (end < text.size()) std::fputc('\n', stdout);
    pos = end + 1;
  }
}

bool dumpLines(const Inspected& in, const TextCodec* codec) {
  if (in.hasSource) {
    writeLines(std::string_view(in.source.data(), in.source.size()));
    return true;
  }
  for (std::size_t i = 0; i < in.lines.size(); ++i) {
    const std::string_view stored = in.bytes(in.lines[i].textAt, in.lines[i].length);
    std::string text(stored);
    if (codec != nullptr) {
      std::string converted;
      if (!codec->convert(text, converted)) {
        printError("line " + std::to_string(i + 1) +
                   " cannot be converted to the terminal's encoding");
        return false;
      }
      text = std::move(converted);
    }
    writeLines(text);
    const bool last = i + 1 == in.lines.size();
    if (!last || stored.empty() || stored.back() != '/') {
      std::fputc('\n', stdout);
    }
  }
  return true;
}

}  // namespace

int runCheck(std::span<char* const> args) {
  static constexpr KnownOption KNOWN_OPTIONS[] = {{"--help", false}};
  CommandLine cl;
  const int started = startCommand(args, KNOWN_OPTIONS, "check", CHECK_HELP, cl);
  if (started != CONTINUE) return started;
  if (cl.operands.size() != 1) return usageError("check", "check takes one DICT");
  const std::string& path = cl.operands[0];
  Inspected in;
  if (!inspect(path, Walk::NONE, in)) return EXIT_LIBRARY;
  const SynoDictCheckReport& r = in.report;
  if (!in.passed()) {
    printError(describeFault(path, r));
    return EXIT_DAMAGED;
  }
  std::printf("%s: ok, %llu bytes, %llu prefixes, %llu postings, %llu lines, %s\n", path.c_str(),
              static_cast<unsigned long long>(r.bytes), static_cast<unsigned long long>(r.prefixes),
              static_cast<unsigned long long>(r.postings), static_cast<unsigned long long>(r.lines),
              hasTrailer(r) ? describeTrailer(r).c_str() : "no trailer");
  return EXIT_OK;
}

int runDump(std::span<char* const> args) {
  static constexpr KnownOption KNOWN_OPTIONS[] = {
      {"--lines", false}, {"--encoding", true}, {"--help", false}};
  CommandLine cl;
  const int started = startCommand(args, KNOWN_OPTIONS, "dump", DUMP_HELP, cl);
  if (started != CONTINUE) return started;
  if (cl.operands.size() != 1) return usageError("dump", "dump takes one DICT");
  std::unique_ptr<TextCodec> codec;
  if (cl.has("--encoding")) {
    std::string error;
    codec = TextCodec::open(terminalEncoding(), cl.options["--encoding"], error);
    if (!codec) return usageError("dump", error);
  }
  const std::string& path = cl.operands[0];
  Inspected in;
  const Walk walk = !cl.has("--lines") ? Walk::LISTING
                    : codec            ? Walk::CONVERTED_LINES
                                       : Walk::LINES;
  if (!inspect(path, walk, in)) return EXIT_LIBRARY;
  // A damaged file is listed as far as it reads, then its fault.
  if (cl.has("--lines")) {
    if (!dumpLines(in, codec.get())) return EXIT_USAGE;
  } else {
    dumpListing(path, in, codec.get());
  }
  if (!in.passed()) {
    printError(describeFault(path, in.report));
    return EXIT_DAMAGED;
  }
  return EXIT_OK;
}

}  // namespace synodict
