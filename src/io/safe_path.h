// safe_path.h: opening a directory by name when any directory on the way
// may be shared with someone hostile.
#ifndef SYNODICT_IO_SAFE_PATH_H_
#define SYNODICT_IO_SAFE_PATH_H_

namespace synodict {

// Opens the directory at `path` (absolute from "/", relative from the
// current directory) one component at a time, each with O_PATH |
// O_DIRECTORY | O_NOFOLLOW, and returns an O_PATH | O_CLOEXEC descriptor of
// it, or -1 with errno set. A symlink on the way is followed only where the
// kernel's protected_symlinks rule would follow it: the directory holding
// it is not both sticky and world-writable, or the link is the caller's
// (effective uid) or the directory owner's. Any other link gives EACCES,
// whatever that sysctl says on this machine: a link another user planted in
// /tmp does not choose where a build writes. Link targets are walked the
// same way (relative ones from the link's directory); more than 40 links
// give ELOOP. Every other outcome is the one open(2) of `path` gives.
int openDirectoryGuarded(const char* path);

}  // namespace synodict

#endif  // SYNODICT_IO_SAFE_PATH_H_
