// process_memory.h: what a dictionary held open costs a process in memory
// of its own, measured in several processes that hold it at once.
//
// A process's own memory is its anonymous pages (smaps_rollup `Anonymous`:
// heap, stacks, private copies) and its page tables (`VmPTE` of
// /proc/PID/status); a file mapped shared adds neither but the page tables
// of the pages it touches. The Rss, Pss and shared pages of the file's own
// mappings show the rest: Pss divides each page among the processes that
// map it, so pages all of them share count once in the sum of their Pss.
//
// Each process measured is a program started afresh (holdMain), not a fork:
// a forked child's heap is its parent's, whose free memory it would reuse
// without a new page, and whose pages count as its anonymous ones until it
// writes them.
//
// Header-only: the benchmarks and the memory-sharing test both use it.
#ifndef SYNODICT_BENCH_PROCESS_MEMORY_H_
#define SYNODICT_BENCH_PROCESS_MEMORY_H_

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "synodict_ext.h"

namespace synodict::bench {

// Kibibytes, as /proc gives them.
struct ProcessMemory {
  long anonymous = 0;   // smaps_rollup Anonymous
  long pageTables = 0;  // status VmPTE
  // Of the mappings of one file (smaps): resident, proportional, and
  // resident pages another process maps too.
  long fileRss = 0;
  long filePss = 0;
  long fileShared = 0;
  long own() const { return anonymous + pageTables; }
};

namespace memory_detail {

inline bool writeAll(int fd, const void* data, std::size_t bytes) {
  const char* at = static_cast<const char*>(data);
  while (bytes > 0) {
    const ssize_t n = ::write(fd, at, bytes);
    if (n <= 0) return false;
    at += n;
    bytes -= static_cast<std::size_t>(n);
  }
  return true;
}

inline bool readAll(int fd, void* data, std::size_t bytes) {
  char* at = static_cast<char*>(data);
  while (bytes > 0) {
    const ssize_t n = ::read(fd, at, bytes);
    if (n <= 0) return false;
    at += n;
    bytes -= static_cast<std::size_t>(n);
  }
  return true;
}

// Calls `each(line, length)` for every line of the file at `path`, read
// through `buffer`; a line longer than the buffer comes in pieces.
template <typename Each>
bool forEachLine(const char* path, char* buffer, std::size_t capacity, Each&& each) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t held = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer + held, capacity - held);
    if (n < 0) break;
    held += static_cast<std::size_t>(n);
    std::size_t start = 0;
    for (std::size_t i = 0; i < held; ++i) {
      if (buffer[i] == '\n') {
        each(buffer + start, i - start);
        start = i + 1;
      }
    }
    if (n == 0 || (start == 0 && held == capacity)) {
      if (held > start) each(buffer + start, held - start);
      start = held;
    }
    std::memmove(buffer, buffer + start, held - start);
    held -= start;
    if (n == 0) break;
  }
  ::close(fd);
  return true;
}

// The number of "Name:   N kB" when `line` is that field, else -1.
inline long fieldOf(const char* line, std::size_t length, const char* name) {
  const std::size_t nameLength = std::strlen(name);
  if (length <= nameLength || std::strncmp(line, name, nameLength) != 0 ||
      line[nameLength] != ':') {
    return -1;
  }
  long value = 0;
  for (std::size_t i = nameLength + 1; i < length; ++i) {
    if (line[i] >= '0' && line[i] <= '9') value = value * 10 + (line[i] - '0');
    if (line[i] == 'k') break;
  }
  return value;
}

}  // namespace memory_detail

// This process's memory now, and that of its mappings of `mappedPath` (a
// canonical path, as /proc shows it; may be null); false when /proc cannot
// say. Everything is read through one buffer on the stack, touched first,
// so that reading adds no memory of its own to what it reads.
inline bool readProcessMemory(ProcessMemory& out, const char* mappedPath = nullptr) {
  char buffer[4096];
  std::memset(buffer, 0, sizeof buffer);
  out = ProcessMemory{};
  out.anonymous = -1;
  out.pageTables = -1;
  using memory_detail::fieldOf;
  bool ok = memory_detail::forEachLine("/proc/self/smaps_rollup", buffer, sizeof buffer,
                                       [&](const char* line, std::size_t length) {
                                         const long v = fieldOf(line, length, "Anonymous");
                                         if (v >= 0) out.anonymous = v;
                                       });
  ok = ok && memory_detail::forEachLine("/proc/self/status", buffer, sizeof buffer,
                                        [&](const char* line, std::size_t length) {
                                          const long v = fieldOf(line, length, "VmPTE");
                                          if (v >= 0) out.pageTables = v;
                                        });
  if (mappedPath != nullptr) {
    const std::size_t pathLength = std::strlen(mappedPath);
    bool inFile = false;
    ok = ok &&
         memory_detail::forEachLine(
             "/proc/self/smaps", buffer, sizeof buffer, [&](const char* line, std::size_t length) {
               const char* space = static_cast<const char*>(std::memchr(line, ' ', length));
               if (space == nullptr || space == line) return;
               if (space[-1] != ':') {  // a mapping's first line ends in its path
                 inFile = length > pathLength &&
                          std::memcmp(line + length - pathLength, mappedPath, pathLength) == 0 &&
                          line[length - pathLength - 1] == ' ';
                 return;
               }
               if (!inFile) return;
               const long rss = fieldOf(line, length, "Rss");
               const long pss = fieldOf(line, length, "Pss");
               const long clean = fieldOf(line, length, "Shared_Clean");
               const long dirty = fieldOf(line, length, "Shared_Dirty");
               if (rss >= 0) out.fileRss += rss;
               if (pss >= 0) out.filePss += pss;
               if (clean >= 0) out.fileShared += clean;
               if (dirty >= 0) out.fileShared += dirty;
             });
  }
  return ok && out.anonymous >= 0 && out.pageTables >= 0;
}

// What one process added: its memory once every process held the
// dictionary, less its memory before it opened it (the file's mappings:
// as they were then, since before the open there were none).
struct MemoryGrowth {
  bool ok = false;  // the open, the lookups and /proc all answered
  ProcessMemory before;
  ProcessMemory after;
  long own() const { return after.own() - before.own(); }
};

// The holder, a process of its own: `DICT FLAGS WORD...` opens DICT with
// the open flags FLAGS (decimal), looks every WORD up, says so with one
// byte on standard output, waits for one on standard input, measures
// itself and writes its MemoryGrowth there, then waits for standard input
// to end with the dictionary still open. Returns the exit status.
inline int holdMain(int argc, char** argv) {
  if (argc < 3) return 2;
  char canonical[PATH_MAX];
  if (::realpath(argv[1], canonical) == nullptr) return 2;
  // The answers' buffer is the host's, not the handle's: written before
  // the first measure, so that its pages count there.
  static char result[SYNODICT_RESULT_BUFFER_BYTES];
  std::memset(result, 1, sizeof result);
  MemoryGrowth growth;
  const bool measured = readProcessMemory(growth.before, canonical);
  SynoDictOpenOptions options{};
  options.size = sizeof options;
  options.flags = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  SynoDict* dict = nullptr;
  const bool opened = openWithOptionsSynoDictAPI(argv[1], &options, &dict) == DICT_OK;
  int found = 0;
  for (int i = 3; opened && i < argc; ++i) {
    std::uint16_t count = 0;
    if (lookupOpenSynoDictAPI(dict, argv[i], &count, result) == DICT_OK && count > 1) ++found;
  }
  char byte = 1;
  if (!memory_detail::writeAll(1, &byte, 1)) return 1;
  memory_detail::readAll(0, &byte, 1);
  growth.ok =
      measured && opened && (found > 0 || argc == 3) && readProcessMemory(growth.after, canonical);
  if (!memory_detail::writeAll(1, &growth, sizeof growth)) return 1;
  while (::read(0, &byte, 1) > 0) {
  }
  closeSynoDictAPI(dict);
  return growth.ok ? 0 : 1;
}

// Starts `processes` holders (`argv`: the program, its arguments up to
// holdMain's DICT, then DICT, FLAGS and the words) and measures them once
// every one has opened the dictionary and looked its words up, so that all
// of them hold it at once. Returns one growth per process, or none when a
// process could not be started or did not report.
inline std::vector<MemoryGrowth> holdAtOnce(int processes, const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  struct Holder {
    pid_t pid = -1;
    int in = -1;   // its standard input
    int out = -1;  // its standard output
  };
  std::vector<Holder> holders;
  bool started = true;
  for (int i = 0; started && i < processes; ++i) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) break;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      break;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    Holder holder;
    started = ::posix_spawn(&holder.pid, args[0], &actions, nullptr, args.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    holder.in = in[1];
    holder.out = out[0];
    if (!started) holder.pid = -1;
    holders.push_back(holder);
  }
  bool ok = started && holders.size() == static_cast<std::size_t>(processes);
  char byte = 1;
  for (const Holder& holder : holders) ok = ok && memory_detail::readAll(holder.out, &byte, 1);
  // Only to holders that all said they were ready: a write to one that
  // ended would raise SIGPIPE here. The others see their input end.
  for (const Holder& holder : holders) ok = ok && memory_detail::writeAll(holder.in, &byte, 1);
  std::vector<MemoryGrowth> growths;
  for (const Holder& holder : holders) {
    MemoryGrowth growth;
    ok = ok && memory_detail::readAll(holder.out, &growth, sizeof growth);
    growths.push_back(growth);
  }
  for (const Holder& holder : holders) {
    ::close(holder.in);
    ::close(holder.out);
    if (holder.pid > 0) ::waitpid(holder.pid, nullptr, 0);
  }
  if (!ok) growths.clear();
  return growths;
}

}  // namespace synodict::bench

#endif  // SYNODICT_BENCH_PROCESS_MEMORY_H_
