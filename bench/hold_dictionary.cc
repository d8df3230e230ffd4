// hold_dictionary.cc: the holder of process_memory.h, a process that opens
// a dictionary as a host does (through the companion's shared library),
// looks words up and reports what that cost it in memory of its own.
//
//   synodict_hold DICT FLAGS WORD...   (started by holdAtOnce)
#include "process_memory.h"

int main(int argc, char** argv) { return synodict::bench::holdMain(argc, argv); }
