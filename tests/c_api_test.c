/* c_api_test.c: the public headers are valid C, and a C program links the
 * two unmangled functions from the shared library and gets real answers,
 * and walks the file through the companion's check call. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "synodict.h"
#include "synodict_ext.h"

/* Writes a two-line word list to disk, builds a dictionary from it, looks up one word and then
   checks the built file, each through the C calls. A mismatch does not end the run: expect()
   reports it and counts it here, and main turns the count into the exit code. */
static int failures = 0;

/* The context must point to an unsigned, which gathers the text lengths across calls; returning 0
   lets the walk go on. */
static int countLine(void *context, const SynoDictLine *line) {
  *(unsigned *)context += line->length;
  return 0;
}

static void expect(int ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

int main(int argc, char **argv) {
  char source[4096], dict[4096];
  const char *dir = argc > 1 ? argv[1] : ".";
  snprintf(source, sizeof source, "%s/c_api_test.txt", dir);
  snprintf(dict, sizeof dict, "%s/c_api_test.dict", dir);
  FILE *f = fopen(source, "wb");
  if (f == NULL) return 1;
  fputs("big/large/huge\nlarge/wide\n", f);
  fclose(f);

  uint16_t lines = 0;
  expect(createSynoDictAPI(source, dict, &lines) == DICT_OK, "build");
  expect(lines == 2, "line count");

  char *result = malloc(SYNODICT_RESULT_BUFFER_BYTES);
  uint16_t count = 0;
  expect(lookupSynoDictAPI(dict, "large", &count, result) == DICT_OK, "lookup");
  /* "large" stands in both lines, so their words merge in order and "large" appears once: four
     words. */
  expect(strcmp(result, "big/large/huge/wide") == 0, "result");
  expect(count == 4, "count");
  free(result);

  SynoDictCheckOptions options;
  memset(&options, 0, sizeof options);
  options.size = sizeof options;
  unsigned lineBytes = 0;
  options.context = &lineBytes;
  options.line = countLine;
  SynoDictCheckReport report;
  memset(&report, 0, sizeof report);
  report.size = sizeof report;
  expect(checkSynoDictAPI(dict, &options, &report) == DICT_OK, "check");
  expect(report.lines == 2 && report.flags == 0, "check report");
  /* 14 + 10 = 24, so line breaks are not counted. */
  expect(lineBytes == strlen("big/large/huge") + strlen("large/wide"), "walked lines");
  remove(source);
  remove(dict);
  printf("%d passed, %d failed\n", failures ? 0 : 1, failures ? 1 : 0);
  return failures ? 1 : 0;
}
