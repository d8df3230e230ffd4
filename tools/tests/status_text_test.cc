// status_text_test.cc: the tool names every status code of synodict.h, and
// the meaning it prints (the companion library's) is the header's comment.
#include "status_text.h"

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <string>

// Holds the header named on the command line against the tool's table in both directions: each
// status define it matches must come back from statusName and describeStatus, and each entry of
// STATUS_NAMES must be among the defines matched. A mismatch is printed and counted without ending
// the run, so one run shows them all. The exit status is 0 for no failures, 1 for some, and 2 when
// the argument or the header cannot be used.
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
  // Captures name, decimal code and comment text. A define whose comment does not close on the
  // same line is passed over.
  const std::regex define(R"(^#define\s+(DICT_\w+)\s+(\d+)\s+/\* (.*) \*/$)");
  std::set<std::string> declared;
  int failures = 0;
  const auto fail = [&](const std::string& what) {
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    ++failures;
  };
  std::string line;
  while (std::getline(header, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, define)) continue;
    declared.insert(m[1]);
    const auto code = static_cast<std::uint16_t>(std::stoul(m[2]));
    const char* name = synodict::statusName(code);
    // statusName returns the first entry with the code, so of two names sharing one, the later
    // fails here.
    if (name == nullptr || name != m[1].str()) fail(m[1].str() + " has no name of its own");
    const std::string expected = m[1].str() + ": " + m[3].str();
    if (synodict::describeStatus(code) != expected) {
      fail("describeStatus(" + m[2].str() + ") is \"" + synodict::describeStatus(code) +
           "\", not \"" + expected + "\"");
    }
  }
  for (const synodict::StatusName& entry : synodict::STATUS_NAMES) {
    if (declared.count(entry.name) == 0) fail(std::string(entry.name) + " is not in the header");
  }
  // Keeps a header the pattern hardly matches from passing with little checked.
  if (declared.size() < 10) fail("found only " + std::to_string(declared.size()) + " codes");
  if (synodict::describeStatus(9999) != "status 9999: unknown status code") {
    fail("an unknown code reads \"" + synodict::describeStatus(9999) + "\"");
  }
  std::printf("%zu status codes checked, %d failures\n", declared.size(), failures);
  return failures == 0 ? 0 : 1;
}
