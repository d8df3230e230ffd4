// process_memory.h: what a dictionary held open costs a process in memory
// of its own, measured in several processes that hold it at once.
//
// A process's own memory is its anonymous pages (smaps_rollup `Anonymous`:
// heap, stacks, private copies) and its page tables (`VmPTE` of
// /proc/PID/status); a file mapped shared adds neither but the page tables
// of the pages it touches. The Rss, Pss and shared pages of the file's own
// mappings show the rest: Pss divides each page among the processes that
// map it, so pages all of them share count once in the sum of their Pss.
// (The process's whole Pss would not do: a forked child shares its
// parent's pages until either writes them.)
//
// Header-only: the benchmarks and the memory-sharing test both use it.
#ifndef SYNODICT_BENCH_PROCESS_MEMORY_H_
#define SYNODICT_BENCH_PROCESS_MEMORY_H_

#include <fcntl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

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

// Blocks until every writer of `fd` has closed it.
inline void awaitClose(int fd) {
  char byte;
  while (::read(fd, &byte, 1) > 0) {
  }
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
  bool ok = false;  // the work succeeded and /proc answered
  ProcessMemory before;
  ProcessMemory after;
  long own() const { return after.own() - before.own(); }
};

// Forks `processes` children. Each measures itself, calls `hold()` (which
// opens what is measured, uses it and leaves it open; false on a failure),
// and measures itself again once every child has returned from it, so that
// all of them hold it at once. Returns one growth per child, or none when a
// child could not report. The children end with _exit, running no
// destructor of the parent's objects.
template <typename Hold>
std::vector<MemoryGrowth> measureHeldAtOnce(int processes, const char* mappedPath, Hold&& hold) {
  // Children to the parent: ready, results; the parent to the children:
  // go, done, each said by closing it.
  int pipes[4][2];
  int made = 0;
  while (made < 4 && ::pipe2(pipes[made], O_CLOEXEC) == 0) ++made;
  if (made < 4) {
    for (int i = 0; i < made; ++i) {
      ::close(pipes[i][0]);
      ::close(pipes[i][1]);
    }
    return {};
  }
  int* ready = pipes[0];
  int* results = pipes[1];
  int* go = pipes[2];
  int* done = pipes[3];
  std::vector<pid_t> children;
  for (int i = 0; i < processes; ++i) {
    const pid_t pid = ::fork();
    if (pid < 0) break;
    if (pid == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      ::close(results[0]);
      ::close(done[1]);
      // The parent's free heap goes back to the system first, so that
      // what the child allocates shows as it would in a process of its own.
      ::malloc_trim(0);
      MemoryGrowth growth;
      const bool measured = readProcessMemory(growth.before, mappedPath);
      const bool held = hold();
      const char byte = 1;
      // Each child closes what it wrote to, so that the parent sees the
      // end of a pipe once every child has written or died.
      memory_detail::writeAll(ready[1], &byte, 1);
      ::close(ready[1]);
      memory_detail::awaitClose(go[0]);
      growth.ok = measured && held && readProcessMemory(growth.after, mappedPath);
      memory_detail::writeAll(results[1], &growth, sizeof growth);
      ::close(results[1]);
      memory_detail::awaitClose(done[0]);
      ::_exit(0);
    }
    children.push_back(pid);
  }
  ::close(ready[1]);
  ::close(go[0]);
  ::close(results[1]);
  ::close(done[0]);
  std::vector<MemoryGrowth> growths;
  bool allReady = children.size() == static_cast<std::size_t>(processes);
  for (std::size_t i = 0; allReady && i < children.size(); ++i) {
    char byte;
    allReady = memory_detail::readAll(ready[0], &byte, 1);
  }
  ::close(go[1]);
  for (std::size_t i = 0; allReady && i < children.size(); ++i) {
    MemoryGrowth growth;
    if (!memory_detail::readAll(results[0], &growth, sizeof growth)) break;
    growths.push_back(growth);
  }
  ::close(done[1]);
  for (const pid_t pid : children) ::waitpid(pid, nullptr, 0);
  ::close(ready[0]);
  ::close(results[0]);
  if (growths.size() != static_cast<std::size_t>(processes)) growths.clear();
  return growths;
}

}  // namespace synodict::bench

#endif  // SYNODICT_BENCH_PROCESS_MEMORY_H_
