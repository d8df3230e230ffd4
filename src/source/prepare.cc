// prepare.cc: PreparedSources.
#include "source/prepare.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "scan/scanner.h"
#include "source/convert.h"
#include "source/reader.h"

namespace synodict {
namespace {

// A word the MyThes format left out (a word holding "/", a control byte,
// an entry without a word): the build goes on, as for data nobody here
// wrote. Its structural faults and the conversion's still fail a build.
bool isMythesWordFault(std::uint16_t kind) {
  return kind == FAULT_SLASH_IN_WORD || kind == FAULT_INVALID_BYTE || kind == FAULT_EMPTY_WORD;
}

StopBytes stopBytesOf(ByteRules rules) {
  StopBytes stop{};
  for (std::size_t c = 0; c < stop.size(); ++c) {
    stop[c] = neverInSource(static_cast<unsigned char>(c), rules);
  }
  return stop;
}

// The line the first LF of text[0, length) ends, or the whole text.
std::string_view firstLine(const unsigned char* text, std::size_t length) {
  const void* lf = std::memchr(text, '\n', length);
  const std::size_t n = lf != nullptr
                            ? static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - text)
                            : length;
  return {reinterpret_cast<const char*>(text), n};
}

// Why iconv cannot convert from `from` to `to`, with the status: its
// errno, saved before anything else can move it.
Status refuse(const std::string& from, const std::string& to, std::string& error) {
  const int failure = errno;
  error = "cannot convert from " + from + " to " + to + ": " +
          (failure == EINVAL ? "iconv knows no such conversion" : std::strerror(failure));
  return failure == ENOMEM ? DICT_ERR_NO_MEMORY : DICT_ERR_INVALID_ARGUMENT;
}

}  // namespace

std::vector<std::size_t> formatLineStarts(const std::string& text) {
  std::vector<std::size_t> starts{0};
  for (std::size_t p = text.find('\n'); p != std::string::npos; p = text.find('\n', p + 1)) {
    starts.push_back(p + 1);
  }
  return starts;
}

bool formatOrigin(const FormatOutput& out, const std::vector<std::size_t>& lineStarts,
                  std::uint32_t line, std::uint64_t offset, WordOrigin& origin) {
  if (lineStarts.empty()) return false;
  const std::size_t index = std::min<std::size_t>(line == 0 ? 0 : line - 1, lineStarts.size() - 1);
  if (index + 1 >= out.lineFirstWord.size()) return false;
  const std::size_t lineStart = lineStarts[index];
  const std::size_t at =
      std::min<std::size_t>(std::max<std::uint64_t>(offset, lineStart), out.text.size());
  std::size_t wordStart = lineStart;
  std::size_t word = 0;
  for (std::size_t p = lineStart; p < at; ++p) {
    if (out.text[p] == '/') {
      ++word;
      wordStart = p + 1;
    }
  }
  const std::size_t first = out.lineFirstWord[index];
  const std::size_t last = out.lineFirstWord[index + 1];
  if (first >= last || last > out.words.size()) return false;
  // Past the line's last word (a "/" at its end): that word's start.
  const bool inWord = first + word < last;
  origin = out.words[inWord ? first + word : last - 1];
  if (inWord) {
    const auto* text = reinterpret_cast<const unsigned char*>(out.text.data());
    origin.column += countCharacters(text + wordStart, text + at, ByteRules::UTF8);
    origin.offset += at - wordStart;
  }
  return true;
}

// One source: the text it gives the scan and how a place in that text is
// carried back to the file.
struct PreparedSources::Segment {
  std::uint32_t source = 0;
  SourceBytes read;
  std::uint64_t base = 0;  // of the text in the file, without conversion
  std::unique_ptr<ConvertedSource> converted;
  std::unique_ptr<FormatOutput> format;
  std::vector<std::size_t> formatLineStarts;
  // The text it gives: into read.bytes, converted->text() or format->text.
  const unsigned char* text = nullptr;
  std::size_t length = 0;
  // Where it stands in the scanned text.
  std::size_t start = 0;
  std::uint32_t firstLine = 0;  // LFs before it
  std::vector<Fault> own;       // in line order, positions in the file
  std::size_t ownSent = 0;
  // None of its text could be read (a declared encoding iconv does not
  // know): no flag builds the dictionary without it.
  bool unread = false;
  // Lines of a thesaurus that its conversion emptied, in order, each given
  // to the format as "-", a meaning line without words.
  std::vector<std::uint32_t> placeholders;

  // An offset into the format's input, on `line`, as one into the
  // converted text: past each placeholder before the line, one byte less.
  std::uint64_t convertedOffset(std::uint32_t line, std::uint64_t offset) const {
    return offset - static_cast<std::uint64_t>(
                        std::lower_bound(placeholders.begin(), placeholders.end(), line) -
                        placeholders.begin());
  }
};

namespace {

// `input` with "-" on each line of `bad` (sorted) that the conversion
// emptied, so that a meaning line lost to it keeps its entry's count;
// the lines given one go to `placed`. Unchanged when there are none.
std::string_view withPlaceholders(std::string_view input, const std::vector<Fault>& bad,
                                  std::string& patched, std::vector<std::uint32_t>& placed) {
  std::size_t at = 0, copied = 0;
  std::uint32_t line = 1;
  for (const Fault& fault : bad) {
    while (line < fault.line && at < input.size()) {
      const std::size_t lf = input.find('\n', at);
      at = lf == std::string_view::npos ? input.size() : lf + 1;
      ++line;
    }
    if (line != fault.line || (!placed.empty() && placed.back() == line)) continue;
    const std::string_view rest = input.substr(at);
    if (rest.substr(0, 1) != "\n" && rest.substr(0, 2) != "\r\n") continue;
    patched.append(input.substr(copied, at - copied));
    patched += '-';
    copied = at;
    placed.push_back(line);
  }
  if (placed.empty()) return input;
  patched.append(input.substr(copied));
  return patched;
}

}  // namespace

PreparedSources::PreparedSources(FaultSink* out, std::uint32_t* sources)
    : out_(out), sources_(sources) {
  capacity = std::numeric_limits<std::uint32_t>::max();
}

PreparedSources::~PreparedSources() = default;

Status PreparedSources::prepare(const Diagnostics& diagnostics, const SourceRequest& asked,
                                std::string& error) {
  request_ = asked;
  if (request_.converted && request_.encoding != "auto") {
    request_.encoding = iconvName(request_.encoding);
  }
  const SourceRequest& request = request_;
  const bool lines = request.format == SourceFormat::LINES;
  const bool automatic = request.converted && request.encoding == "auto";
  // Formats are read as UTF-8 whatever the dictionary.
  const std::string target =
      !lines || request.dictEncoding.empty() ? std::string("UTF-8") : request.dictEncoding;
  const ByteRules targetRules = !lines ? ByteRules::UTF8 : request.rules;
  if (request.converted && !automatic) {
    Iconv probe;
    if (!probe.open(target, request.encoding)) return refuse(request.encoding, target, error);
  }
  // A strict build of lines stops reading a source that never ends at a
  // byte no source holds; any other reads past such bytes, and stops at a
  // NUL only where the encoding writes none in its text.
  const StopBytes ruleStops = stopBytesOf(request.rules);
  StopBytes nulStop{};
  nulStop[0] = true;
  const StopBytes* stop = nullptr;
  if (!request.converted && lines) {
    stop = request.skipBadLines ? nullptr : &ruleStops;
  } else if (!request.converted || automatic || lineFeedOf(request.encoding) == "\n") {
    stop = &nulStop;
  }

  std::size_t total = 0;
  for (std::size_t i = 0; i < request.count; ++i) {
    auto segment = std::make_unique<Segment>();
    Segment& s = *segment;
    s.source = static_cast<std::uint32_t>(i);
    if (readSource(diagnostics, request.paths[i], request.limit, stop, automatic, s.read) != 0) {
      return DICT_ERR_FILE;
    }
    tooLarge_ = tooLarge_ || s.read.tooLarge;
    const unsigned char* bytes = s.read.data();
    const std::size_t length = s.read.length();

    std::string from;
    bool convert = request.converted;
    if (request.format == SourceFormat::MYTHES && (!request.converted || automatic)) {
      const std::size_t mark = byteOrderMarkFor("UTF-8", bytes, length);
      from = mythesDeclaredEncoding(firstLine(bytes + mark, length - mark));
      if (!from.empty()) {
        Iconv probe;
        if (!probe.open("UTF-8", from)) {
          Fault fault{};
          fault.status = DICT_ERR_BAD_SOURCE;
          fault.kind = FAULT_NOT_CONVERTIBLE;
          fault.line = 1;
          fault.column = 1;
          fault.offset = mark;
          setFaultText(fault, "iconv knows no encoding " + from);
          s.own.push_back(fault);
          s.unread = true;
          from.clear();
          convert = false;
          s.length = 0;
        } else {
          convert = true;
        }
      }
    }
    if (s.own.empty() && convert && from.empty()) {
      if (automatic) {
        const DetectedEncoding detected = detectEncoding(bytes, length);
        if (!detected.found) {
          s.own.push_back(detected.fault);
          convert = false;
        } else {
          from = detected.encoding;
        }
      } else {
        from = withByteOrder(request.encoding, bytes, length);
      }
    }
    if (s.own.empty()) {
      const std::size_t mark = convert || targetRules == ByteRules::UTF8
                                   ? byteOrderMarkFor(convert ? from : target, bytes, length)
                                   : 0;
      if (convert && !sameEncodingName(from, target)) {
        s.converted = std::make_unique<ConvertedSource>();
        if (!s.converted->convert(bytes + mark, length - mark, mark, from, target, targetRules)) {
          return refuse(from, target, error);
        }
        s.own = std::move(s.converted->faults());
        s.text = s.converted->text().data();
        s.length = s.converted->length();
      } else {
        // A single source of lines is scanned as read: the scanner skips
        // the UTF-8 mark itself, and its offsets are then the file's.
        const bool asRead = request.count == 1 && lines;
        s.base = asRead ? 0 : mark;
        s.text = bytes + s.base;
        s.length = length - s.base;
      }
    }
    if (!lines && s.length > 0) {
      s.format = std::make_unique<FormatOutput>();
      std::string_view input(reinterpret_cast<const char*>(s.text), s.length);
      formatSourceLines_ +=
          static_cast<std::uint64_t>(std::count(input.begin(), input.end(), '\n'));
      if (input.back() != '\n') ++formatSourceLines_;
      std::string patched;
      if (request.format == SourceFormat::MYTHES && s.converted) {
        input = withPlaceholders(input, s.own, patched, s.placeholders);
      }
      if (request.format == SourceFormat::MYTHES) {
        convertMythes(input, *s.format);
      } else {
        convertSolr(input, *s.format);
      }
      for (Fault fault : s.format->faults) {
        fault.offset = s.converted ? s.converted->originalOffset(
                                         fault.line, s.convertedOffset(fault.line, fault.offset))
                                   : fault.offset + s.base;
        s.own.push_back(fault);
      }
      // One fault a line: a line the conversion emptied has its own alone.
      const auto byLine = [](const Fault& a, const Fault& b) { return a.line < b.line; };
      std::stable_sort(s.own.begin(), s.own.end(), byLine);
      s.own.erase(std::unique(s.own.begin(), s.own.end(),
                              [](const Fault& a, const Fault& b) { return a.line == b.line; }),
                  s.own.end());
      const FormatCounts& c = s.format->counts;
      counts_.entries += c.entries;
      counts_.groups += c.groups;
      counts_.wordsKept += c.wordsKept;
      counts_.antonyms += c.antonyms;
      counts_.genericTerms += c.genericTerms;
      counts_.relatedTerms += c.relatedTerms;
      counts_.unknownMarkers += c.unknownMarkers;
      counts_.labelsStripped += c.labelsStripped;
      counts_.badWordsSkipped += c.badWordsSkipped;
      counts_.duplicateGroups += c.duplicateGroups;
      const std::string& t = s.format->text;
      s.formatLineStarts = formatLineStarts(t);
      s.text = reinterpret_cast<const unsigned char*>(t.data());
      s.length = t.size();
    }
    total += s.length + 1;
    segments_.push_back(std::move(segment));
  }

  if (segments_.size() == 1) {
    Segment& s = *segments_[0];
    // Past the text lies a NUL: the read's, the conversion's or the string's.
    text_ = s.text != nullptr ? s.text : reinterpret_cast<const unsigned char*>("");
    length_ = s.length;
    return DICT_OK;
  }
  joined_.reserve(total + 1);
  std::uint32_t lines_ = 0;
  for (const auto& segment : segments_) {
    Segment& s = *segment;
    s.start = joined_.size();
    s.firstLine = lines_;
    if (s.length == 0) continue;
    joined_.insert(joined_.end(), s.text, s.text + s.length);
    if (s.text[s.length - 1] != '\n') joined_.push_back('\n');
    lines_ += static_cast<std::uint32_t>(
        std::count(joined_.begin() + static_cast<std::ptrdiff_t>(s.start), joined_.end(), '\n'));
  }
  if (joined_.size() > request.limit) {
    // Whole lines within the limit, as one source too large is read.
    const auto* lastLf =
        static_cast<const unsigned char*>(::memrchr(joined_.data(), '\n', request.limit));
    joined_.resize(lastLf != nullptr ? static_cast<std::size_t>(lastLf - joined_.data()) + 1 : 0);
    tooLarge_ = true;
  }
  joined_.push_back('\0');
  text_ = joined_.data();
  length_ = joined_.size() - 1;
  return DICT_OK;
}

bool PreparedSources::wantsScanFaults() const {
  if (out_ != nullptr) return true;
  for (const auto& segment : segments_) {
    if (!segment->own.empty()) return true;
  }
  return false;
}

bool PreparedSources::fails(const Fault& fault) const {
  if (fault.status == DICT_OK) return false;
  if (fault.kind == FAULT_NOT_UTF8) return true;
  if (request_.format == SourceFormat::MYTHES && isMythesWordFault(fault.kind)) return false;
  return !request_.skipBadLines;
}

void PreparedSources::forward(const Fault& fault, std::uint32_t source) {
  if (out_ == nullptr) return;
  if (out_->count < out_->capacity) {
    out_->store(out_->count, fault);
    if (sources_ != nullptr) sources_[out_->count] = source;
    ++out_->count;
  }
  ++out_->total;
}

void PreparedSources::flushOwn(std::size_t segment, std::uint32_t beforeLine) {
  for (std::size_t i = 0; i <= segment && i < segments_.size(); ++i) {
    Segment& s = *segments_[i];
    while (s.ownSent < s.own.size() && (i < segment || s.own[s.ownSent].line < beforeLine)) {
      const Fault& fault = s.own[s.ownSent++];
      if (!ownFails_ && (s.unread || fails(fault))) {
        ownFails_ = true;
        ownStatus_ = fault.status;
        ownSegment_ = i;
        ownLine_ = fault.line;
      }
      forward(fault, s.source);
    }
  }
}

Fault PreparedSources::mapped(const Segment& s, const Fault& fault) const {
  Fault f = fault;
  const std::uint32_t localLine = fault.line - s.firstLine;
  std::uint64_t offset = fault.offset - s.start;
  f.line = localLine;
  if (s.format) {
    WordOrigin origin{};
    if (formatOrigin(*s.format, s.formatLineStarts, localLine, offset, origin)) {
      f.line = origin.line;
      f.column = origin.column;
      offset = origin.offset;
    }
  }
  f.offset = s.converted ? s.converted->originalOffset(f.line, s.convertedOffset(f.line, offset))
                         : offset + s.base;
  return f;
}

void PreparedSources::store(std::uint32_t, const Fault& fault) {
  if (segments_.empty()) return;
  while (cursor_ + 1 < segments_.size() && fault.line > segments_[cursor_ + 1]->firstLine) {
    ++cursor_;
  }
  const Segment& s = *segments_[cursor_];
  const Fault f = mapped(s, fault);
  flushOwn(cursor_, f.line);
  if (!scanFault_ && fault.status != DICT_OK) {
    scanFault_ = true;
    scanSegment_ = cursor_;
    scanLine_ = f.line;
  }
  // A line with a fault of its own (emptied by its conversion) has that
  // fault alone.
  if (s.ownSent < s.own.size() && s.own[s.ownSent].line == f.line) return;
  forward(f, s.source);
}

Status PreparedSources::finish(Status scanned) {
  flushOwn(segments_.size(), 0);
  if (!ownFails_) return scanned;
  if (scanned == DICT_OK || !scanFault_) return ownStatus_;
  const bool ownFirst =
      ownSegment_ < scanSegment_ || (ownSegment_ == scanSegment_ && ownLine_ <= scanLine_);
  return ownFirst ? ownStatus_ : scanned;
}

}  // namespace synodict
