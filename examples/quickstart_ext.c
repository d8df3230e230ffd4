/* quickstart_ext.c: quickstart.c with the companion library's status texts,
 * so that a failure says what went wrong. Links both libraries. */
#include <stdio.h>
#include <stdlib.h>

#include "synodict.h"
#include "synodict_ext.h"

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s SOURCE DICT [WORD...]\n", argv[0]);
    return 2;
  }
  uint16_t lines = 0;
  uint16_t status = createSynoDictAPI(argv[1], argv[2], &lines);
  if (status != DICT_OK) {
    fprintf(stderr, "%s: %s\n", argv[1], statusTextSynoDictAPI(status));
    return 3;
  }
  printf("%s: %u lines\n", argv[2], (unsigned)lines);

  char *result = malloc(SYNODICT_RESULT_BUFFER_BYTES);
  if (result == NULL) return 3;
  int exitCode = 0;
  for (int i = 3; i < argc; ++i) {
    uint16_t count = 0;
    status = lookupSynoDictAPI(argv[2], argv[i], &count, result);
    if (status != DICT_OK) {
      fprintf(stderr, "%s: %s\n", argv[2], statusTextSynoDictAPI(status));
      exitCode = 3;
      continue;
    }
    printf("%s\t%u\t%s\n", argv[i], (unsigned)count, result);
  }
  free(result);
  return exitCode;
}
