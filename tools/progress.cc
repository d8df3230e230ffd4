// progress.cc: the timer behind the progress line.
#include "progress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

namespace synodict {
namespace {

// Prints a waiting note on standard error and formats file sizes for messages. The constructor
// starts a timer thread that sleeps on a condition variable; the destructor sets a flag under the
// shared mutex, wakes and joins the thread, and erases the note if it was written.
constexpr std::chrono::milliseconds DEFAULT_DELAY{1000};
// Back to the line's start, and erase it.
constexpr std::string_view ERASE_LINE = "\r\033[K";

// Only a whole non-negative number counts: "250" gives 250 ms, while "5s" or "-1" falls back to
// the default.
std::chrono::milliseconds delay() {
  const char* value = std::getenv("SYNODICT_TEST_PROGRESS_MS");
  if (value == nullptr || *value == '\0') return DEFAULT_DELAY;
  char* end = nullptr;
  const long ms = std::strtol(value, &end, 10);
  return *end == '\0' && ms >= 0 ? std::chrono::milliseconds(ms) : DEFAULT_DELAY;
}

// Loops because a write may take only part of the bytes; failures other than EINTR just drop the
// note.
void writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(2, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

ProgressNote::ProgressNote(std::string doing) : line_("synodict: " + std::move(doing) + "...") {
  if (::isatty(2) != 1) return;
  const std::chrono::milliseconds wait = delay();
  if (wait.count() == 0) {
    writeAll(line_);
    shown_ = true;
    return;
  }
  try {
    timer_ = std::thread([this, wait] {
      std::unique_lock<std::mutex> lock(mutex_);
      // The predicate is tested before sleeping, so an end signalled early is not missed; false
      // means the delay ran out.
      if (ended_.wait_for(lock, wait, [this] { return ending_; })) return;
      writeAll(line_);
      shown_ = true;
    });
  } catch (const std::system_error&) {
    // No thread, no note: the work itself goes on.
  }
}

ProgressNote::~ProgressNote() {
  if (timer_.joinable()) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      ending_ = true;
    }
    ended_.notify_one();
    timer_.join();
  }
  // The join makes this unlocked read of shown_ safe from a race.
  if (shown_) writeAll(ERASE_LINE);
}

// Units are decimal: 12,345 gives "12 kB" and 1,500,000,000 gives "1.5 GB".
std::string sizeText(std::uint64_t bytes) {
  char text[32];
  if (bytes < 1000) {
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  } else if (bytes < 1000 * 1000) {
    std::snprintf(text, sizeof text, "%.0f kB", static_cast<double>(bytes) / 1e3);
  } else if (bytes < 1000 * 1000 * 1000) {
    std::snprintf(text, sizeof text, "%.0f MB", static_cast<double>(bytes) / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
  }
  return text;
}

std::string fileSizeText(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return "";
  return " (" + sizeText(static_cast<std::uint64_t>(info.st_size)) + ")";
}

}  // namespace synodict
