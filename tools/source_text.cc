// source_text.cc: reading, deciding the encoding of and converting a
// source for a build.
#include "source_text.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

#include "synodict_ext.h"
#include "text_codec.h"

namespace synodict {
namespace {

// Characters of `text` by the byte rules of the dictionary: a UTF-8
// sequence, or a double-byte lead with its trail, counts as one.
std::uint64_t characters(std::string_view text, bool utf8) {
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (utf8) {
      if ((c & 0xC0) != 0x80) ++count;
    } else {
      ++count;
      if (c >= 0x81) ++i;
    }
  }
  return count;
}

}  // namespace

namespace {

// What one read takes, and what one conversion takes at least (up to the
// line end after it).
constexpr std::size_t TEXT_BLOCK_BYTES = 64 * 1024;

// Reads from `fd` (described by `info`) to its end, or to one byte past
// the largest source or dictionary there can be.
bool readToEnd(int fd, const struct stat& info, bool allowNul, std::string& text) {
  text.clear();
  const std::size_t limit = static_cast<std::size_t>(SYNODICT_MAX_FILE_BYTES) + 1;
  if (S_ISREG(info.st_mode) && info.st_size > 0)
    text.reserve(std::min(static_cast<std::size_t>(info.st_size), limit));
  char buffer[TEXT_BLOCK_BYTES];
  while (text.size() < limit) {
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // A source that never ends (/dev/zero) stops at its first NUL, which
    // fails the build anyway; within the length a file reports, everything
    // is read, so that every fault is counted.
    const bool pastReportedLength =
        !S_ISREG(info.st_mode) || text.size() > static_cast<std::size_t>(info.st_size);
    if (!allowNul && pastReportedLength &&
        std::memchr(buffer, 0, static_cast<std::size_t>(n)) != nullptr) {
      break;
    }
  }
  return true;
}

bool readPath(const std::string& path, bool regularOnly, bool allowNul, std::string& text,
              std::string& error) {
  const bool standardInput = path == "-" && !regularOnly;
  const std::string name = standardInput ? "standard input" : path;
  // O_NONBLOCK so that opening a FIFO that is to be refused does not wait
  // for a writer; it matters to nothing else that is read here.
  const int flags = O_RDONLY | O_CLOEXEC | (regularOnly ? O_NONBLOCK : 0);
  const int fd = standardInput ? 0 : ::open(path.c_str(), flags);
  const auto fail = [&](const char* reason) {
    error = name + ": " + (reason != nullptr ? reason : std::strerror(errno));
    if (fd >= 0 && !standardInput) ::close(fd);
    return false;
  };
  if (fd < 0) return fail(nullptr);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(nullptr);
  if (S_ISDIR(info.st_mode)) {
    errno = EISDIR;
    return fail(nullptr);
  }
  if (regularOnly && !S_ISREG(info.st_mode)) return fail("not a regular file");
  if (!readToEnd(fd, info, allowNul, text)) return fail(nullptr);
  if (!standardInput) ::close(fd);
  return true;
}

}  // namespace

bool readSource(const std::string& path, bool allowNul, std::string& text, std::string& error) {
  return readPath(path, false, allowNul, text, error);
}

bool readRegularFile(const std::string& path, std::string& text, std::string& error) {
  return readPath(path, true, true, text, error);
}

bool isWellFormedUtf8(std::string_view text) {
  std::string ignored;
  const std::unique_ptr<TextCodec> toUtf32 = TextCodec::open("UTF-32LE", "UTF-8", ignored);
  // Chunks on line boundaries keep the output small; a sequence never
  // spans an LF.
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', std::min(text.size(), pos + TEXT_BLOCK_BYTES));
    end = end == std::string_view::npos ? text.size() : end + 1;
    ignored.clear();
    const std::string_view chunk = text.substr(pos, end - pos);
    if (toUtf32->append(chunk, ignored) != chunk.size()) return false;
    pos = end;
  }
  return true;
}

bool hasNonAscii(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

bool startsWithUtf8Bom(std::string_view text) { return text.starts_with("\xEF\xBB\xBF"); }

std::string canonicalEncoding(const std::string& name) {
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "UTF8" || upper == "UTF-8") return "UTF-8";
  return upper;
}

bool isUtf8Name(const std::string& canonical) { return canonical == "UTF-8"; }

bool lineFeedIsOneByte(const std::string& encoding) {
  std::string encodedLf;
  const std::unique_ptr<TextCodec> lineEnd = TextCodec::open(encoding, "ASCII", encodedLf);
  return lineEnd && lineEnd->convert("\n", encodedLf) && encodedLf == "\n";
}

bool convertSource(std::string_view source, const std::string& from, const std::string& to,
                   std::string& out, std::vector<ConversionFault>& faults, std::string& error) {
  const std::unique_ptr<TextCodec> converter = TextCodec::open(to, from, error);
  if (!converter) return false;
  // iconv gives one errno for a sequence the source's encoding does not
  // define and for a character the target lacks; decoding alone tells them
  // apart.
  std::string ignored;
  const std::unique_ptr<TextCodec> decoder = TextCodec::open("UTF-32LE", from, ignored);
  const auto undefinedAt = [&](std::string_view rest) {
    ignored.clear();
    return decoder && decoder->append(rest.substr(0, 4), ignored) == 0;
  };
  const bool lfIsOneByte = lineFeedIsOneByte(from);
  const bool utf8 = isUtf8Name(canonicalEncoding(to));
  out.clear();
  out.reserve(source.size() + source.size() / 4);

  if (!lfIsOneByte) {
    const std::size_t done = converter->append(source, out);
    if (done == source.size()) return true;
    const std::size_t lastLf = out.rfind('\n');
    const std::size_t start = lastLf == std::string::npos ? 0 : lastLf + 1;
    ConversionFault fault;
    fault.line = static_cast<std::uint64_t>(std::count(out.begin(), out.end(), '\n')) + 1;
    fault.column = characters(std::string_view(out).substr(start), utf8) + 1;
    fault.offset = done;
    fault.lineFound = false;
    fault.undefined = undefinedAt(source.substr(done));
    faults.push_back(fault);
    out.resize(start);
    return true;
  }

  std::uint64_t lineNumber = 1;
  std::string line;
  for (std::size_t pos = 0; pos < source.size(); ++lineNumber) {
    const std::size_t lf = source.find('\n', pos);
    const std::size_t end = lf == std::string_view::npos ? source.size() : lf + 1;
    const std::string_view text = source.substr(pos, end - pos);
    line.clear();
    const std::size_t done = converter->append(text, line);
    if (done == text.size()) {
      out += line;
    } else {
      ConversionFault fault;
      fault.line = lineNumber;
      fault.column = characters(line, utf8) + 1;
      fault.lineStart = pos;
      fault.offset = pos + done;
      fault.undefined = undefinedAt(text.substr(done));
      faults.push_back(fault);
      // Emptied, the line still stands: as a blank line, even at the end.
      out += '\n';
    }
    pos = end;
  }
  return true;
}

MemoryFile::~MemoryFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool MemoryFile::create(std::string_view bytes, std::string& error, const char* name) {
  fd_ = ::memfd_create(name, MFD_CLOEXEC);
  if (fd_ < 0) {
    error = std::string("cannot hold the source in memory: ") + std::strerror(errno);
    return false;
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::string("cannot hold the source in memory: ") + std::strerror(errno);
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  path_ = "/proc/self/fd/" + std::to_string(fd_);
  return true;
}

}  // namespace synodict
