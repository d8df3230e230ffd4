// safe_path.cc: openDirectoryGuarded.
#include "io/safe_path.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "io/descriptors.h"

namespace synodict {
namespace {

// The kernel's own bound on the links one lookup follows.
constexpr int MAX_LINKS = 40;
constexpr int STEP = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The kernel's protected_symlinks rule for a link in `holder` owned by
// `linkOwner`.
bool mayFollow(int holder, uid_t linkOwner) {
  struct stat directory;
  if (::fstat(holder, &directory) != 0) return false;
  const bool shared = (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & S_IWOTH) != 0;
  return !shared || linkOwner == directory.st_uid || linkOwner == ::geteuid();
}

int fail(int error) {
  errno = error;
  return -1;
}

}  // namespace

int openDirectoryGuarded(const char* path) {
  if (*path == '\0') return fail(ENOENT);
  if (std::strlen(path) >= PATH_MAX) return fail(ENAMETOOLONG);
  UniqueFd current(::open(*path == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!current) return -1;
  // What is left to walk: the rest of `path`, or a link's target followed
  // by the rest of the path after the link.
  std::string rest(path);
  std::size_t at = 0;
  int links = 0;
  for (;;) {
    while (at < rest.size() && rest[at] == '/') ++at;
    if (at == rest.size()) break;
    const std::size_t end = std::min(rest.find('/', at), rest.size());
    const std::string name = rest.substr(at, end - at);
    at = end;
    if (name == ".") continue;
    // ".." is opened in the directory reached so far, as any other name:
    // it is the parent that directory has at that moment (of a link's
    // target, not of the link; "/" at the root), as the kernel's own walk
    // takes it. A directory renamed elsewhere meanwhile gives its new
    // parent; no name on the way is followed that was not checked.
    UniqueFd next(::openat(current.get(), name.c_str(), STEP));
    if (next) {
      current = std::move(next);
      continue;
    }
    const int error = errno;
    if (error != ENOTDIR && error != ELOOP) return -1;
    // The link itself, opened once: its owner and its target are read from
    // the same inode, so a link swapped in between cannot pass as another.
    UniqueFd link(::openat(current.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat seen;
    if (!link || ::fstat(link.get(), &seen) != 0 || !S_ISLNK(seen.st_mode)) return fail(error);
    if (++links > MAX_LINKS) return fail(ELOOP);
    if (!mayFollow(current.get(), seen.st_uid)) return fail(EACCES);
    char target[PATH_MAX];
    const ssize_t n = ::readlinkat(link.get(), "", target, sizeof target);
    if (n < 0) return -1;
    if (n == 0) return fail(ENOENT);
    if (static_cast<std::size_t>(n) == sizeof target) return fail(ENAMETOOLONG);
    rest = std::string(target, static_cast<std::size_t>(n)) + rest.substr(at);
    at = 0;
    if (target[0] == '/') {
      current.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!current) return -1;
    }
  }
  return current.release();
}

}  // namespace synodict
