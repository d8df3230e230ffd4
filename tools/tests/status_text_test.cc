// status_text_test.cc: every status code the public header defines has a
// name and a meaning in the tool's table, and the table has no others.
#include "status_text.h"

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PATH/TO/synodict.h\n", argv[0]);
    return 2;
  }
  std::ifstream header(argv[1]);
  if (!header) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  const std::regex define(R"(^#define\s+(DICT_\w+)\s+(\d+))");
  std::set<std::string> declared;
  int failures = 0;
  std::string line;
  while (std::getline(header, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, define)) continue;
    declared.insert(m[1]);
    const auto code = static_cast<std::uint16_t>(std::stoul(m[2]));
    const synodict::StatusText* entry = synodict::findStatusText(code);
    if (entry == nullptr || entry->name != m[1].str() || *entry->meaning == '\0') {
      std::fprintf(stderr, "FAILED: %s (%u) has no entry of its own\n", m[1].str().c_str(),
                   static_cast<unsigned>(code));
      ++failures;
    }
  }
  for (const synodict::StatusText& entry : synodict::STATUS_TEXTS) {
    if (declared.count(entry.name) == 0) {
      std::fprintf(stderr, "FAILED: %s is not in the header\n", entry.name);
      ++failures;
    }
  }
  if (declared.size() < 2) {
    std::fprintf(stderr, "FAILED: found no status codes in %s\n", argv[1]);
    ++failures;
  }
  if (synodict::describeStatus(DICT_ERR_BAD_SOURCE) !=
      "DICT_ERR_BAD_SOURCE: the source holds an invalid byte or an empty word") {
    std::fprintf(stderr, "FAILED: describeStatus\n");
    ++failures;
  }
  std::printf("%zu status codes checked, %d failures\n", declared.size(), failures);
  return failures == 0 ? 0 : 1;
}
