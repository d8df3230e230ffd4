/* struct_layout.c: the sizes and field offsets of synodict_ext.h's structs
 * as this compiler lays them out, one "Struct size N" or "Struct.field N"
 * line each, for the Python module's tests to hold its ctypes copies
 * against. */
#include <stddef.h>
#include <stdio.h>

#include "synodict_ext.h"

/* Prints a fixed list of struct sizes and field offsets to standard output, struct by struct. The
   compiler works out every figure when it builds the program, so the output describes the header
   and target of that build and nothing found at run time. Each macro turns its argument's spelling
   into the printed label, so names cannot drift from the code they measure. */
#define SIZE(type) printf("%s size %zu\n", #type, sizeof(type))
/* The dot keeps a field's line apart from a struct's own: SIZE(SynoDictBuildOptions) prints
   "SynoDictBuildOptions size N", its field called size "SynoDictBuildOptions.size N". Offsets
   include any padding the compiler puts before the field. */
#define FIELD(type, field) printf("%s.%s %zu\n", #type, #field, offsetof(type, field))

/* Renaming or removing a listed field in the header stops this from compiling, but a new field
   prints nothing until it gets a line here. The struct's size may still give it away, unless the
   field fits into existing padding. */
int main(void) {
  SIZE(SynoDictBuildOptions);
  FIELD(SynoDictBuildOptions, size);
  FIELD(SynoDictBuildOptions, encoding);
  FIELD(SynoDictBuildOptions, flags);
  FIELD(SynoDictBuildOptions, reserved);
  FIELD(SynoDictBuildOptions, encodingName);
  FIELD(SynoDictBuildOptions, sourceEncoding);
  FIELD(SynoDictBuildOptions, format);
  FIELD(SynoDictBuildOptions, reserved2);
  SIZE(SynoDictFault);
  FIELD(SynoDictFault, status);
  FIELD(SynoDictFault, kind);
  FIELD(SynoDictFault, line);
  FIELD(SynoDictFault, column);
  FIELD(SynoDictFault, offset);
  FIELD(SynoDictFault, text);
  SIZE(SynoDictBuildReport);
  FIELD(SynoDictBuildReport, size);
  FIELD(SynoDictBuildReport, faultCapacity);
  FIELD(SynoDictBuildReport, faults);
  FIELD(SynoDictBuildReport, sourceLines);
  FIELD(SynoDictBuildReport, storedLines);
  FIELD(SynoDictBuildReport, postings);
  FIELD(SynoDictBuildReport, bytes);
  FIELD(SynoDictBuildReport, faultTotal);
  FIELD(SynoDictBuildReport, prefixes);
  FIELD(SynoDictBuildReport, faultCount);
  FIELD(SynoDictBuildReport, message);
  FIELD(SynoDictBuildReport, faultSources);
  FIELD(SynoDictBuildReport, counts);
  SIZE(SynoDictCheckOptions);
  FIELD(SynoDictCheckOptions, size);
  FIELD(SynoDictCheckOptions, flags);
  FIELD(SynoDictCheckOptions, context);
  FIELD(SynoDictCheckOptions, section);
  FIELD(SynoDictCheckOptions, posting);
  FIELD(SynoDictCheckOptions, line);
  FIELD(SynoDictCheckOptions, source);
  SIZE(SynoDictCheckReport);
  FIELD(SynoDictCheckReport, size);
  FIELD(SynoDictCheckReport, encoding);
  FIELD(SynoDictCheckReport, flags);
  FIELD(SynoDictCheckReport, trailerVersion);
  FIELD(SynoDictCheckReport, bytes);
  FIELD(SynoDictCheckReport, contentBytes);
  FIELD(SynoDictCheckReport, hash);
  FIELD(SynoDictCheckReport, prefixes);
  FIELD(SynoDictCheckReport, postings);
  FIELD(SynoDictCheckReport, lines);
  FIELD(SynoDictCheckReport, faultOffset);
  FIELD(SynoDictCheckReport, systemError);
  FIELD(SynoDictCheckReport, encodingName);
  FIELD(SynoDictCheckReport, fault);
  FIELD(SynoDictCheckReport, unicodeVersion);
  FIELD(SynoDictCheckReport, indexOffset);
  FIELD(SynoDictCheckReport, indexBytes);
  FIELD(SynoDictCheckReport, indexVersion);
  FIELD(SynoDictCheckReport, reserved3);
  SIZE(SynoDictOpenOptions);
  FIELD(SynoDictOpenOptions, size);
  FIELD(SynoDictOpenOptions, flags);
  FIELD(SynoDictOpenOptions, reserved);
  FIELD(SynoDictOpenOptions, messageCapacity);
  FIELD(SynoDictOpenOptions, message);
  return 0;
}
