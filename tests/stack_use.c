/* stack_use.c: how much of its caller's stack lookupSynoDictAPI uses,
 * measured on a thread whose stack is painted before each call: the first
 * call in the process, then later calls down each path. Linked against
 * libsynodict.so as a host links it, and run both as it starts (lazy
 * binding) and with LD_BIND_NOW=1. The header promises the bound checked
 * here, for an optimized build without sanitizers (which enlarge frames);
 * other builds print their figures only. */
#define _GNU_SOURCE
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "synodict.h"

#define STACK_BYTES (1u << 20)
#define PAINT 0xA5

struct Call {
  const char *what;
  const char *path;
  const char *word;
  uint16_t status;
  size_t used; /* bytes below the caller's frame */
};

static unsigned char *stack_base;
static char result[SYNODICT_RESULT_BUFFER_BYTES];

/* The lowest byte the call wrote below this function's frame. */
static __attribute__((noinline)) void measure(struct Call *call) {
  const uintptr_t frame = (uintptr_t)__builtin_frame_address(0);
  uint16_t count = 0;
  call->status = lookupSynoDictAPI(call->path, call->word, &count, result);
  const unsigned char *p = stack_base;
  while (*p == PAINT) ++p;
  call->used = frame - (uintptr_t)p;
}

struct Calls {
  struct Call *calls;
  size_t n;
};

static void *run(void *arg) {
  const struct Calls *calls = arg;
  for (size_t i = 0; i < calls->n; ++i) {
    /* Everything below this frame, repainted; the loop itself needs no
     * deeper stack. */
    const uintptr_t frame = (uintptr_t)__builtin_frame_address(0);
    for (volatile unsigned char *p = stack_base; (uintptr_t)p < frame - 1024; ++p) *p = PAINT;
    measure(&calls->calls[i]);
  }
  return NULL;
}

int main(int argc, char **argv) {
  const char *dir = argc > 1 ? argv[1] : ".";
  char source[4096], dict[4096];
  /* Both runs may go at once: a name of this process's own. */
  snprintf(source, sizeof source, "%s/stack_use.%ld.txt", dir, (long)getpid());
  snprintf(dict, sizeof dict, "%s/stack_use.%ld.dict", dir, (long)getpid());
  FILE *out = fopen(source, "w");
  if (out == NULL) return 1;
  for (int i = 0; i < 3000; ++i) fprintf(out, "w%d/x\n", i);
  fputs("big/large/huge\nlarge/wide\n", out);
  fclose(out);
  /* Built in a child, so that this process's first call is a lookup. */
  const pid_t child = fork();
  if (child == 0) {
    uint16_t lines = 0;
    _exit(createSynoDictAPI(source, dict, &lines) == DICT_OK ? 0 : 1);
  }
  int built = 0;
  if (child < 0 || waitpid(child, &built, 0) != child || !WIFEXITED(built) ||
      WEXITSTATUS(built) != 0) {
    fprintf(stderr, "cannot build %s\n", dict);
    return 1;
  }

  struct Call calls[] = {
      {"first call, an answer", dict, "large", 0, 0},
      {"an answer", dict, "large", 0, 0},
      {"a word not held", dict, "absent", 0, 0},
      {"no such file", "/nonexistent/stack_use.dict", "large", 0, 0},
      {"a directory, with its diagnostic", dir, "large", 0, 0},
  };
  const struct Calls all = {calls, sizeof calls / sizeof calls[0]};
  stack_base = mmap(NULL, STACK_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (stack_base == MAP_FAILED) return 1;
  memset(stack_base, PAINT, STACK_BYTES);
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstack(&attr, stack_base, STACK_BYTES) != 0 ||
      pthread_create(&thread, &attr, run, (void *)&all) != 0 || pthread_join(thread, NULL) != 0) {
    return 1;
  }
  int failures = 0;
  printf("LD_BIND_NOW %s\n", getenv("LD_BIND_NOW") != NULL ? getenv("LD_BIND_NOW") : "unset");
  for (size_t i = 0; i < all.n; ++i) {
    printf("%-34s %6zu bytes (status %u)\n", calls[i].what, calls[i].used, calls[i].status);
#ifdef SYNODICT_STACK_BOUND
    if (calls[i].used > SYNODICT_STACK_BOUND) {
      printf("  past the %d bytes the header promises\n", SYNODICT_STACK_BOUND);
      ++failures;
    }
#endif
  }
  remove(source);
  remove(dict);
  return failures == 0 ? 0 : 1;
}
