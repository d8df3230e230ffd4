// inspect_command.cc: synodict check and synodict dump, which read a
// dictionary file whole through the format checker.
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "dict/format.h"
#include "dict/rebuild_check.h"
#include "dict/trailer.h"
#include "dict/walk.h"
#include "progress.h"
#include "source_text.h"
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
    "Print the index, the posting sections, the line records and the\n"
    "trailer of the dictionary file DICT, with their file offsets.\n"
    "\n"
    "  --lines         print only the stored lines, as a source text that\n"
    "                  'synodict build' turns back into the same file\n"
    "  --encoding ENC  the dictionary holds ENC: show its text converted to\n"
    "                  the terminal's encoding\n"
    "  --help          show this help\n";

struct Inspected {
  std::string data;
  ParsedDictionary parsed;  // for dump's listing
  WalkResult walk;          // the structural walk's findings
  CheckResult verdict;

  const unsigned char* bytes() const { return reinterpret_cast<const unsigned char*>(data.data()); }
};

// Reads `path` and checks it whole; with `listing`, also parses it as far
// as it is well-formed. False (after the message) when it cannot be read.
bool inspect(const std::string& path, bool listing, Inspected& out) {
  std::string error;
  std::optional<ProgressNote> note(std::in_place, "checking " + path + fileSizeText(path));
  if (!readRegularFile(path, out.data, error)) {
    note.reset();
    printError(error);
    return false;
  }
  try {
    out.verdict = checkDictionary(out.bytes(), out.data.size());
    out.walk =
        listing ? walkDictionary(out.bytes(), out.data.size(), &out.parsed) : out.verdict.walk;
  } catch (const std::bad_alloc&) {
    note.reset();
    printError(path + ": not enough memory to check it");
    return false;
  }
  return true;
}

// "UTF-8 rules, extended limits, encoding UTF-8", for the summaries.
std::string describeTrailer(const Trailer& trailer) {
  std::string text = trailer.bytes == ByteRules::UTF8 ? "UTF-8 rules" : "double-byte rules";
  if (trailer.extendedLimits) text += ", extended limits";
  text += trailer.encodingName[0] != '\0'
              ? std::string(", encoding ") + escapeBytes(trailer.encodingName, true)
              : ", no encoding recorded";
  return text;
}

std::string describeFault(const std::string& path, const CheckResult& verdict) {
  return path + ": damaged at offset " + hexOffset(verdict.faultOffset) + " (" +
         std::to_string(verdict.faultOffset) + "): " + verdict.fault;
}

// Text for a person: converted when an encoding is given (escaped where it
// will not convert, as a damaged file may hold anything), raw otherwise.
std::string shown(const TextCodec* codec, const std::string& bytes) {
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
  const ParsedDictionary& d = in.parsed;
  // The counts of a damaged file are those of the part that reads, not
  // what its header claims.
  std::printf("%s: %zu bytes, %zu prefixes, %zu postings, %zu lines%s\n", path.c_str(),
              in.data.size(), d.sections.size(), d.postingCount, d.lines.size(),
              in.verdict.ok ? "" : " (damaged: listed as far as it reads)");
  std::printf("\nindex at %s, %zu entries\n", hexOffset(HEADER_BYTES).c_str(), d.sections.size());
  for (std::size_t i = 0; i < d.sections.size(); ++i) {
    const ParsedSection& s = d.sections[i];
    const std::string text(reinterpret_cast<const char*>(s.prefix), s.prefix[1] == 0 ? 1 : 2);
    std::printf("  %-8s prefix %s  section at %-8s %s\n", hexOffset(indexEnd(i)).c_str(),
                prefixHex(s.prefix).c_str(), hexOffset(s.offset).c_str(),
                shown(codec, text).c_str());
  }
  for (const ParsedSection& s : d.sections) {
    std::printf("\nsection %s at %s, %zu postings\n", prefixHex(s.prefix).c_str(),
                hexOffset(s.offset).c_str(), s.postings.size());
    for (const ParsedPosting& p : s.postings) {
      std::printf("  %-8s line at %-8s %s\n", hexOffset(p.offset).c_str(),
                  hexOffset(p.lineOffset).c_str(), shown(codec, p.word).c_str());
    }
  }
  std::printf("\nlines, %zu records\n", d.lines.size());
  for (std::size_t i = 0; i < d.lines.size(); ++i) {
    const ParsedLine& line = d.lines[i];
    std::printf("  %-8s line %-5zu  %s\n", hexOffset(line.offset).c_str(), i + 1,
                shown(codec, line.text).c_str());
  }
  if (in.walk.hasTrailer) {
    const Trailer& t = in.walk.trailer;
    char hash[24];
    std::snprintf(hash, sizeof hash, "%016llX", static_cast<unsigned long long>(t.hash));
    std::printf("\ntrailer at %s, %zu bytes, version %u\n  %s\n  hash %s of the %zu bytes before\n",
                hexOffset(in.walk.contentBytes).c_str(), TRAILER_BYTES,
                static_cast<unsigned>(t.version), describeTrailer(t).c_str(), hash,
                in.walk.contentBytes);
  } else {
    std::printf("\nno trailer\n");
  }
}

// The lines as a source that builds the same file again (under the rules
// of its trailer), or, converted or from a damaged file, as far as they go:
// every line but the last ends in LF, the last one too unless it ends in
// "/", which only the last byte of a source may be.
bool dumpLines(const Inspected& in, const TextCodec* codec) {
  if (codec == nullptr && in.walk.ok) {
    const std::vector<unsigned char> text = linesAsSource(in.bytes(), in.walk);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return true;
  }
  const std::vector<ParsedLine>& lines = in.parsed.lines;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string text = lines[i].text;
    if (codec != nullptr) {
      std::string converted;
      if (!codec->convert(text, converted)) {
        printError("line " + std::to_string(i + 1) +
                   " cannot be converted to the terminal's encoding");
        return false;
      }
      text = std::move(converted);
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    const bool last = i + 1 == lines.size();
    if (!last || lines[i].text.empty() || lines[i].text.back() != '/') {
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
  if (!inspect(path, false, in)) return EXIT_LIBRARY;
  if (!in.verdict.ok) {
    printError(describeFault(path, in.verdict));
    return EXIT_DAMAGED;
  }
  std::printf("%s: ok, %zu bytes, %zu prefixes, %zu postings, %zu lines, %s\n", path.c_str(),
              in.data.size(), in.walk.prefixes, in.walk.postings, in.walk.lines,
              in.walk.hasTrailer ? describeTrailer(in.walk.trailer).c_str() : "no trailer");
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
  if (!inspect(path, true, in)) return EXIT_LIBRARY;
  // A damaged file is listed as far as it reads, then its fault.
  if (cl.has("--lines")) {
    if (!dumpLines(in, codec.get())) return EXIT_USAGE;
  } else {
    dumpListing(path, in, codec.get());
  }
  if (!in.verdict.ok) {
    printError(describeFault(path, in.verdict));
    return EXIT_DAMAGED;
  }
  return EXIT_OK;
}

}  // namespace synodict
