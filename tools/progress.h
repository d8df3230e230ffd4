// progress.h: a line on a terminal for work that takes a while.
#ifndef SYNODICT_TOOLS_PROGRESS_H_
#define SYNODICT_TOOLS_PROGRESS_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace synodict {

// While one of these lives, standard error, when it is a terminal, shows
// "synodict: <doing>..." once a second has passed, and the line is erased
// when it ends. The library calls report no progress, so a timer thread
// prints the line while the call runs on the caller's thread; nothing else
// may write to standard error meanwhile, so end the note before a message.
// SYNODICT_TEST_PROGRESS_MS, for the tool's own tests only, sets the delay
// in milliseconds; 0 shows the line before the work starts, so that a test
// sees it however fast the work is.
class ProgressNote {
 public:
  explicit ProgressNote(std::string doing);
  ~ProgressNote();
  ProgressNote(const ProgressNote&) = delete;
  ProgressNote& operator=(const ProgressNote&) = delete;

 private:
  std::string line_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool ending_ = false;
  bool shown_ = false;
  std::thread timer_;
};

// "466 MB", "12 kB", "80 bytes": a size to read at a glance.
std::string sizeText(std::uint64_t bytes);

// " (466 MB)" for the file at `path`, or "" when it cannot be told.
std::string fileSizeText(const std::string& path);

}  // namespace synodict

#endif  // SYNODICT_TOOLS_PROGRESS_H_
