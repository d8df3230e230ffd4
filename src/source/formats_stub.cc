// formats_stub.cc: stands in for the MyThes and synonyms.txt readers
// until they are linked: each format yields no groups.
#include "source/formats.h"

namespace synodict {

std::string mythesDeclaredEncoding(std::string_view) { return {}; }
void convertMythes(std::string_view, FormatOutput& out) { out.lineFirstWord.assign(1, 0); }
void convertSolr(std::string_view, FormatOutput& out) { out.lineFirstWord.assign(1, 0); }

}  // namespace synodict
