/* quickstart_ext.c: quickstart.c through the companion library. The build
 * is atomic and reports every fault of the source with its line and column;
 * a failure says in words what went wrong. */
#include <stdio.h>
#include <stdlib.h>

#include "synodict.h"
#include "synodict_ext.h"

#define FAULTS 20

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s SOURCE DICT [WORD...]\n", argv[0]);
    return 2;
  }
  SynoDictFault faults[FAULTS];
  SynoDictBuildOptions options = {.size = sizeof options, .encoding = SYNODICT_DOUBLE_BYTE};
  SynoDictBuildReport report = {.size = sizeof report, .faultCapacity = FAULTS, .faults = faults};
  uint16_t status = buildSynoDictAPI(argv[1], argv[2], &options, &report);
  for (uint32_t i = 0; i < report.faultCount; ++i) {
    fprintf(stderr, "%s:%u:%u: %s\n", argv[1], (unsigned)faults[i].line, (unsigned)faults[i].column,
            faults[i].text);
  }
  if (status != DICT_OK) {
    fprintf(stderr, "%s: %s\n", argv[2], statusTextSynoDictAPI(status));
    return 3;
  }
  printf("%s: %llu lines, %llu bytes\n", argv[2], (unsigned long long)report.sourceLines,
         (unsigned long long)report.bytes);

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
