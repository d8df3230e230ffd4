// format_origin_test.cc: a fault the scanner finds in a format's text is
// carried back to the word of the thesaurus it came from.
#include <gtest/gtest.h>

#include "source/prepare.h"

namespace synodict {
namespace {

TEST(FormatOrigin, AFaultStandsInItsWordOfTheInput) {
  // "large wide" and "fast" came from lines 3 and 5 of the input, after
  // markers the format dropped; "é" is two bytes, one column.
  FormatOutput out;
  out.text = "big/large wide\nfast/caf\xC3\xA9 x/\n";
  out.words = {{3, 1, 20}, {3, 9, 28}, {5, 3, 52}, {5, 10, 59}};
  out.lineFirstWord = {0, 2, 4};
  const std::vector<std::size_t> starts = formatLineStarts(out.text);
  const struct {
    const char* name;
    std::uint32_t line;
    std::uint64_t offset;
    WordOrigin expected;
  } cases[] = {
      {"a space within the second word", 1, 9, {3, 14, 33}},
      {"the first byte of a line", 1, 0, {3, 1, 20}},
      {"after a two-byte character", 2, 25, {5, 14, 64}},
      {"a \"/\" at the line's end: its last word", 2, 28, {5, 10, 59}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WordOrigin origin{};
    ASSERT_TRUE(formatOrigin(out, starts, c.line, c.offset, origin));
    EXPECT_EQ(origin.line, c.expected.line);
    EXPECT_EQ(origin.column, c.expected.column);
    EXPECT_EQ(origin.offset, c.expected.offset);
  }
  // A line the format gave no words for has no origin.
  out.lineFirstWord = {0, 2, 2};
  WordOrigin origin{};
  EXPECT_FALSE(formatOrigin(out, starts, 2, 17, origin));
}

}  // namespace
}  // namespace synodict
