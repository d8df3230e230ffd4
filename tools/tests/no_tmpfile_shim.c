/* no_tmpfile_shim.c: preloaded into the tool by its end-to-end tests, so
 * that the build meets a file system without unnamed files: openat with
 * O_TMPFILE fails with EOPNOTSUPP, as it does there, and every other open
 * goes through. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/types.h>

typedef int (*openat_fn)(int, const char *, int, ...);

static int refused(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }

static int forward(const char *name, int dirfd, const char *path, int flags, mode_t mode) {
  /* ISO C has no cast from an object pointer to a function pointer. */
  const void *symbol = dlsym(RTLD_NEXT, name);
  openat_fn next = NULL;
  memcpy(&next, &symbol, sizeof next);
  if (next == NULL) {
    errno = ENOSYS;
    return -1;
  }
  return next(dirfd, path, flags, mode);
}

/* Both names' shared part, once the variadic mode has been read. */
static int openShimmed(const char *name, int dirfd, const char *path, int flags, mode_t mode) {
  if (refused(flags)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return forward(name, dirfd, path, flags, mode);
}

/* The mode is there only with O_CREAT or O_TMPFILE, which refused() holds;
 * va_start must stand in the variadic function itself. */
int openat(int dirfd, const char *path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || refused(flags)) {
    va_list args;
    va_start(args, flags);
    mode = (mode_t)va_arg(args, int);
    va_end(args);
  }
  return openShimmed("openat", dirfd, path, flags, mode);
}

int openat64(int dirfd, const char *path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || refused(flags)) {
    va_list args;
    va_start(args, flags);
    mode = (mode_t)va_arg(args, int);
    va_end(args);
  }
  return openShimmed("openat64", dirfd, path, flags, mode);
}
