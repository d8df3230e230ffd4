// answer_rules.h: the rules an answer is made by, written once for the
// per-call lookup (assembleAnswer, cleanResultList) and the reader
// handle's answer table, which apply them to the same lines.
//
// An answer joins the texts of a word's matching lines (at most
// MAX_LINE_MATCHES, in file order), each without its line end, one "/"
// between two, as long as the whole stays within MAX_RESULT_BYTES; every
// entry equal to the word after its first goes, each with the "/" before
// it; the count is the number of entries left. The answers of a reader
// handle's answer modes start from the same lines (answer_modes.h).
#ifndef SYNODICT_LOOKUP_ANSWER_RULES_H_
#define SYNODICT_LOOKUP_ANSWER_RULES_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dict/format.h"
#include "lookup/cleanup.h"

namespace synodict {

inline constexpr std::size_t MAX_LINE_MATCHES = 100;

// The length of the lines joined so far, and the cut: a line is taken
// while what is joined leaves room for its whole record. Each line counts
// with one byte for the "/" after it, so that the length may pass the
// limit by one.
class JoinedLength {
 public:
  // Whether another line may be taken at all.
  bool open() const { return written <= MAX_RESULT_BYTES; }
  // Room left for the next line's record.
  std::size_t room() const { return MAX_RESULT_BYTES - written; }
  // Whether a line record of `recordBytes` bytes (line end included) is
  // taken.
  bool takes(std::size_t recordBytes) const { return open() && recordBytes <= room(); }
  // Counts a line taken, textBytes without its line end.
  void add(std::size_t textBytes) { written += textBytes + 1; }
  bool empty() const { return written == 0; }
  // Where the next line goes: the lines taken, a "/" after each.
  std::size_t bytes() const { return written; }
  // Bytes of the joined list, its last "/" aside; not when empty().
  std::size_t listBytes() const { return written - 1; }

 private:
  std::size_t written = 0;
};

// Entries of the "/"-separated list[0, length): its "/" bytes and one.
inline std::size_t entriesIn(const char* list, std::size_t length) {
  return slashesIn(list, length) + 1;
}

// Whether list[at, at + length) is a whole entry of list[0, listLength);
// at + length <= listLength.
inline bool isWholeEntry(const char* list, std::size_t listLength, std::size_t at,
                         std::size_t length) {
  return (at == 0 || list[at - 1] == '/') &&
         (at + length == listLength || list[at + length] == '/');
}

// The count of a list of `entries` entries, `occurrences` of them the
// word, once every occurrence but the first is gone.
inline std::size_t entriesWithoutRepeats(std::size_t entries, std::size_t occurrences) {
  return entries - (occurrences > 1 ? occurrences - 1 : 0);
}

// Calls visit(at) for each whole entry of list[0, length) equal to
// word[0, wordLength), in order, while it returns true; returns the bytes
// compared. The word is not empty and holds no "/": only a place that
// opens an entry and ends where one may is compared, and no entry matches
// past its end. visit may change the list before at - 1.
template <typename Visit>
std::size_t forEachEntryEqual(const char* list, std::size_t length, const char* word,
                              std::size_t wordLength, Visit&& visit) {
  std::size_t compared = 0;
  for (std::size_t from = 0; from + wordLength <= length;) {
    const void* p = std::memchr(list + from, word[0], length - wordLength + 1 - from);
    if (p == nullptr) break;
    const auto hit = static_cast<std::size_t>(static_cast<const char*>(p) - list);
    from = hit + 1;
    if (!isWholeEntry(list, length, hit, wordLength)) continue;
    compared += wordLength;
    if (std::memcmp(list + hit, word, wordLength) != 0) continue;
    if (!visit(hit)) break;
    from = hit + wordLength;
  }
  return compared;
}

// Puts text[from, end), one line's part of a joined list, to `sink`
// (sink.slash() for a "/", sink.bytes(p, n) for text), after a "/" when
// `separator` (the one between this line and the line before), without the
// repeats of a word of wordLength bytes at repeats[0, n) (ascending, each
// after `from` and ending by `end`). A repeat goes with the "/" before it:
// the separator when the repeat opens the line.
template <typename Position, typename Sink>
void putWithoutRepeats(const char* text, std::size_t from, std::size_t end, bool separator,
                       const Position* repeats, std::size_t n, std::size_t wordLength, Sink& sink) {
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t at = repeats[k];
    if (at > 0) {
      if (separator) sink.slash();
      sink.bytes(text + from, at - 1 - from);
    }
    separator = false;
    from = at + wordLength;
  }
  if (separator) sink.slash();
  sink.bytes(text + from, end - from);
}

}  // namespace synodict

#endif  // SYNODICT_LOOKUP_ANSWER_RULES_H_
