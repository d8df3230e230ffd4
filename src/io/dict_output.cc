// dict_output.cc: DictionaryOutput.
#include "io/dict_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "io/safe_path.h"

namespace synodict {
namespace {

constexpr const char* NOT_REGULAR = "Not a regular file";

// The process's umask, read where reading it changes nothing: setting it
// to learn it would give a file created meanwhile by another thread the
// wrong mode.
mode_t currentUmask() {
  UniqueFd status(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  if (status) {
    char text[4096];
    std::size_t used = 0;
    ssize_t n;
    while (used < sizeof text - 1 &&
           ((n = ::read(status.get(), text + used, sizeof text - 1 - used)) > 0 ||
            (n < 0 && errno == EINTR))) {
      if (n > 0) used += static_cast<std::size_t>(n);
    }
    text[used] = '\0';
    const char* field = std::strstr(text, "\nUmask:");
    if (field != nullptr) {
      const char* p = field + 7;
      while (*p == ' ' || *p == '\t') ++p;
      mode_t mask = 0;
      bool digits = false;
      for (; *p >= '0' && *p <= '7'; ++p) {
        mask = static_cast<mode_t>(mask * 8 + static_cast<mode_t>(*p - '0'));
        digits = true;
      }
      if (digits) return mask & 0777;
    }
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

constexpr char TEMPORARY_PREFIX[] = ".synodict-";
constexpr std::size_t TEMPORARY_PREFIX_BYTES = sizeof TEMPORARY_PREFIX - 1;
constexpr std::size_t TEMPORARY_NAME_BYTES = TEMPORARY_PREFIX_BYTES + 16;

// A fresh name for a file beside the dictionary: ".synodict-" and 16 hex
// digits, short enough for any file system whatever DICT's own name.
void randomName(char (&name)[32]) {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    bits = static_cast<std::uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15ull ^
           static_cast<std::uint64_t>(now.tv_sec) ^ (static_cast<std::uint64_t>(::gettid()) << 40);
  }
  std::snprintf(name, sizeof name, ".synodict-%016llx", static_cast<unsigned long long>(bits));
}

// The bits a file that replaces `old` is given. Only the permission bits:
// set-user-ID, set-group-ID and sticky bits on a dictionary are no one's
// intent, and copied from a file planted in a shared directory they would
// hand the planter a set-ID file of the caller's. Only from a file of the
// caller's own or root's: the bits of a file another user made (world
// writable, say) say what that user wants, not the caller, whose new file
// then gets what a new one gets. A group-shared dictionary (the caller's,
// 0664) keeps its bits.
mode_t replacementMode(const struct stat& old) {
  if (old.st_uid != ::geteuid() && old.st_uid != 0) return 0666 & ~currentUmask();
  return old.st_mode & 0777;
}

// Whether `name` has the shape randomName gives.
bool isTemporaryName(const char* name) {
  if (std::strncmp(name, TEMPORARY_PREFIX, TEMPORARY_PREFIX_BYTES) != 0) return false;
  std::size_t n = TEMPORARY_PREFIX_BYTES;
  for (; name[n] != '\0'; ++n) {
    const char c = name[n];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return n == TEMPORARY_NAME_BYTES;
}

// One non-blocking attempt at the write lock a build holds on its new file
// from its creation to its close: an open file description's lock, which
// goes with the process however it ends, SIGKILL included.
bool lockTemporary(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Removes the temporary `name` in `directory` if it is a regular file of
// the caller's that no live build holds locked: one a build killed before
// its rename left behind. Anything else at the name is left alone.
void removeIfDead(int directory, const char* name) {
  struct stat seen;
  // Looked at before it is opened, so that no device or FIFO at the name is
  // ever opened.
  if (::fstatat(directory, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode) ||
      seen.st_uid != ::geteuid()) {
    return;
  }
  UniqueFd file(::openat(directory, name, O_RDWR | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  struct stat held;
  if (!file || ::fstat(file.get(), &held) != 0 || !S_ISREG(held.st_mode) ||
      held.st_uid != ::geteuid() || !lockTemporary(file.get())) {
    return;
  }
  // The lock is ours, so no live build holds this file. The name is looked
  // at once more and removed only while it still names the file locked.
  // Between that look and the unlink the name could be given to another
  // file only by a rename into this directory: no build renames onto a
  // temporary's name (each makes its own with O_EXCL and renames it onto
  // DICT; the documentation warns against a DICT named like one, which
  // every other build in its directory takes for one), so that takes
  // another user who may write to the directory, and
  // who could as well remove the file unlinked there themselves (in a
  // sticky directory not even that, since the name is the caller's). The
  // window gives nobody anything they did not have.
  struct stat now;
  if (::fstatat(directory, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == held.st_dev &&
      now.st_ino == held.st_ino) {
    ::unlinkat(directory, name, 0);
  }
}

bool removalDenied(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == EBUSY;
}

}  // namespace

DictionaryOutput::~DictionaryOutput() { discardTemporary(); }

Status DictionaryOutput::open(const char* dictPath, WriteMode writeMode) {
  path = dictPath;
  mode = writeMode;
  const char* slash = std::strrchr(dictPath, '/');
  base = slash != nullptr ? slash + 1 : dictPath;
  const std::string directoryPath =
      slash == nullptr    ? std::string(".")
      : slash == dictPath ? std::string("/")
                          : std::string(dictPath, static_cast<std::size_t>(slash - dictPath));
  if (*base == '\0') {
    // A path with no last component names a directory, if anything.
    UniqueFd named(::open(dictPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!named) {
      reportFileError(diagnostics, "Creat file %s error", path);
      return DICT_ERR_CREATE;
    }
    if (mode != WriteMode::IN_PLACE) {
      reportFileFault(diagnostics, "Replace %s error", path, NOT_REGULAR);
      return DICT_ERR_NOT_REGULAR_FILE;
    }
    errno = EISDIR;
    reportFileError(diagnostics, "Open %s for write error", path);
    return DICT_ERR_FILE;
  }
  // Walked a component at a time, so that a symlink another user planted
  // in a shared directory on the way does not choose where the build
  // writes; then reopened for reading through the descriptor, never by
  // name again.
  UniqueFd walked(openDirectoryGuarded(directoryPath.c_str()));
  if (walked) {
    directory.reset(::openat(walked.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A directory one may write and search but not list still takes the
    // file; O_PATH needs search permission only.
    if (!directory && errno == EACCES) directory = std::move(walked);
  }
  if (!directory) {
    reportFileError(diagnostics, "Creat file %s error", path);
    return DICT_ERR_CREATE;
  }
  return mode == WriteMode::IN_PLACE ? openInPlace() : openAtomic(mode == WriteMode::ATOMIC_NAMED);
}

Status DictionaryOutput::adopt(int callerFd) {
  mode = WriteMode::DESCRIPTOR;
  std::snprintf(descriptorName, sizeof descriptorName, "descriptor %d", callerFd);
  path = descriptorName;
  base = descriptorName;
  const Status taken =
      takeRegularFile(::fcntl(callerFd, F_DUPFD_CLOEXEC, 0), DICT_ERR_NOT_REGULAR_FILE);
  return taken != DICT_OK ? taken : emptyFile();
}

Status DictionaryOutput::takeRegularFile(int fd, Status notRegular) {
  file.reset(fd);
  struct stat st;
  if (!file || ::fstat(file.get(), &st) != 0) {
    reportFileError(diagnostics, "Open %s for write error", path);
    file.reset();
    return DICT_ERR_FILE;
  }
  if (!S_ISREG(st.st_mode)) {
    reportFileFault(diagnostics, "Open %s for write error", path, NOT_REGULAR);
    file.reset();
    return notRegular;
  }
  return DICT_OK;
}

Status DictionaryOutput::emptyFile() {
  if (::ftruncate(file.get(), 0) != 0) {
    reportFileError(diagnostics, "Write %s error", path);
    file.reset();
    return DICT_ERR_WRITE;
  }
  return DICT_OK;
}

Status DictionaryOutput::openInPlace() {
  if (::unlinkat(directory.get(), base, 0) != 0) {
    if (errno == EISDIR) {
      reportFileError(diagnostics, "Open %s for write error", path);
      return DICT_ERR_FILE;
    }
    if (removalDenied(errno)) {
      // A read-only file system refuses the unlink before it looks for the
      // name: with nothing there, the create says what is wrong.
      struct stat st;
      const bool seen = ::fstatat(directory.get(), base, &st, AT_SYMLINK_NOFOLLOW) == 0;
      if (seen && !S_ISREG(st.st_mode)) {
        reportFileFault(diagnostics, "Open %s for write error", path, NOT_REGULAR);
        return DICT_ERR_FILE;
      }
      if (seen || errno != ENOENT) return overwriteInPlace();
    }
    // Nothing there (ENOENT), or a fault the create reports in its own
    // words.
  }
  // O_EXCL: a file that appears after the unlink is another builder's, or
  // planted; either way this build has lost it and must not write there.
  file.reset(::openat(directory.get(), base, O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC,
                      S_IRUSR | S_IWUSR));
  if (!file) {
    reportFileError(diagnostics, "Creat file %s error", path);
    return DICT_ERR_CREATE;
  }
  if (lockForWrite(diagnostics, file.get(), path) != 0) {
    file.reset();
    return DICT_ERR_FILE;
  }
  return DICT_OK;
}

Status DictionaryOutput::overwriteInPlace() {
  // Only a regular file, opened without following a link, and emptied
  // first, so that nothing of a longer old file outlives the new one's end.
  const Status taken = takeRegularFile(
      ::openat(directory.get(), base, O_RDWR | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC),
      DICT_ERR_FILE);
  if (taken != DICT_OK) return taken;
  if (lockForWrite(diagnostics, file.get(), path) != 0) {
    file.reset();
    return DICT_ERR_FILE;
  }
  return emptyFile();
}

Status DictionaryOutput::openAtomic(bool named) {
  struct stat st;
  if (::fstatat(directory.get(), base, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(st.st_mode)) {
      reportFileFault(diagnostics, "Replace %s error", path, NOT_REGULAR);
      return DICT_ERR_NOT_REGULAR_FILE;
    }
    finalMode = replacementMode(st);
  } else if (errno == ENOENT) {
    finalMode = 0666 & ~currentUmask();
  } else {
    reportFileError(diagnostics, "Open %s for write error", path);
    return DICT_ERR_FILE;
  }
  removeDeadTemporaries();
  if (!named) {
    file.reset(::openat(directory.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR));
    // Locked before it can have a name, so that no other build's clean-up
    // takes it for a dead one between its naming and its rename.
    if (file && !lockTemporary(file.get())) {
      reportFileError(diagnostics, "lock %s for write error", path);
      file.reset();
      return DICT_ERR_CREATE;
    }
    if (file) return DICT_OK;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      reportFileError(diagnostics, "Creat file %s error", path);
      return DICT_ERR_CREATE;
    }
    mode = WriteMode::ATOMIC_NAMED;
  }
  return createNamedTemporary();
}

Status DictionaryOutput::createNamedTemporary() {
  for (int attempt = 0; attempt < 16; ++attempt) {
    randomName(temporaryName);
    file.reset(::openat(directory.get(), temporaryName,
                        O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (file) {
      // A file of the caller's, mode 0600, that nobody else can have
      // opened; but a clean-up of the caller's own may meet the name in
      // the instant before it is locked, lock it first and remove it. Once
      // this build holds the lock no clean-up removes it, so the name is
      // looked at after the lock: a file that lost it gets another name.
      struct stat held;
      struct stat named;
      if (lockTemporary(file.get()) && ::fstat(file.get(), &held) == 0 &&
          ::fstatat(directory.get(), temporaryName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
          named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
        return DICT_OK;
      }
      // Not this build's to remove: the clean-up that took the name does.
      temporaryName[0] = '\0';
      file.reset();
      continue;
    }
    if (errno != EEXIST) break;
  }
  temporaryName[0] = '\0';
  reportFileError(diagnostics, "Creat file %s error", path);
  return DICT_ERR_CREATE;
}

void DictionaryOutput::removeDeadTemporaries() {
  // Listing the directory needs read permission, which one opened with
  // O_PATH may lack: then there is nothing to clean.
  const int listing = ::openat(directory.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* entries = ::fdopendir(listing);
  if (entries == nullptr) {
    ::close(listing);
    return;
  }
  const int error = errno;
  while (const dirent* entry = ::readdir(entries)) {
    // DICT itself may have a temporary's shape; it is never one.
    if (isTemporaryName(entry->d_name) && std::strcmp(entry->d_name, base) != 0) {
      removeIfDead(directory.get(), entry->d_name);
    }
  }
  ::closedir(entries);
  errno = error;
}

Status DictionaryOutput::nameUnnamedFile() {
  for (int attempt = 0; attempt < 16; ++attempt) {
    randomName(temporaryName);
    if (::linkat(file.get(), "", directory.get(), temporaryName, AT_EMPTY_PATH) == 0) {
      return DICT_OK;
    }
    if (errno == ENOENT || errno == EPERM) {
      // AT_EMPTY_PATH may need a privilege the caller lacks; the link
      // through /proc names the same open file.
      char proc[40];
      std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", file.get());
      if (::linkat(AT_FDCWD, proc, directory.get(), temporaryName, AT_SYMLINK_FOLLOW) == 0) {
        return DICT_OK;
      }
    }
    if (errno != EEXIST) break;
  }
  temporaryName[0] = '\0';
  reportFileError(diagnostics, "Creat file %s error", path);
  return DICT_ERR_CREATE;
}

void DictionaryOutput::discardTemporary() {
  if (temporaryName[0] == '\0') return;
  const int error = errno;
  ::unlinkat(directory.get(), temporaryName, 0);
  temporaryName[0] = '\0';
  errno = error;
}

Status DictionaryOutput::finish(Status written, std::uint64_t* fileBytes) {
  const auto fail = [&](const char* format, Status status) {
    reportFileError(diagnostics, format, path);
    if (mode == WriteMode::IN_PLACE || mode == WriteMode::DESCRIPTOR) {
      // A reader must never meet half a dictionary.
      if (::ftruncate(file.get(), 0) != 0) {
        // Nothing more can be done; the line above reported the fault.
      }
    }
    discardTemporary();
    file.reset();
    return status;
  };
  if (written != DICT_OK) return fail("Write %s error", DICT_ERR_WRITE);
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return fail("Write %s error", DICT_ERR_WRITE);
  if (mode == WriteMode::IN_PLACE || mode == WriteMode::DESCRIPTOR) {
    file.reset();
    *fileBytes = static_cast<std::uint64_t>(st.st_size);
    return DICT_OK;
  }
  if (::fchmod(file.get(), finalMode) != 0 || ::fsync(file.get()) != 0) {
    return fail("Write %s error", DICT_ERR_WRITE);
  }
  if (temporaryName[0] == '\0' && nameUnnamedFile() != DICT_OK) {
    file.reset();
    return DICT_ERR_CREATE;
  }
  // The rename goes by name: in a directory others may write to, the name
  // may no longer be this file's (removed, and a symlink or a file of
  // theirs put there), and renaming it would put their file at DICT. It is
  // looked at last thing before the rename; a swap in between takes one
  // who could as well rename their file over DICT themselves. A name that
  // is not this file's is not this build's to remove.
  struct stat named;
  if (::fstatat(directory.get(), temporaryName, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      named.st_dev != st.st_dev || named.st_ino != st.st_ino) {
    temporaryName[0] = '\0';
    reportFileFault(diagnostics, "Creat file %s error", path, "its temporary was replaced");
    file.reset();
    return DICT_ERR_CREATE;
  }
  if (::renameat(directory.get(), temporaryName, directory.get(), base) != 0) {
    return fail("Creat file %s error", DICT_ERR_CREATE);
  }
  temporaryName[0] = '\0';
  file.reset();
  // The rename itself must reach the disk for the new file to be DICT after
  // a crash. A directory opened with O_PATH, or a file system that cannot
  // flush one, says so with EBADF or EINVAL: nothing more can be done there.
  if (::fsync(directory.get()) != 0 && errno != EBADF && errno != EINVAL) {
    reportFileError(diagnostics, "Write %s error", path);
    return DICT_ERR_WRITE;
  }
  *fileBytes = static_cast<std::uint64_t>(st.st_size);
  return DICT_OK;
}

}  // namespace synodict
