// cleanup.h: an answer list without the repeats of the word looked up.
#ifndef SYNODICT_LOOKUP_CLEANUP_H_
#define SYNODICT_LOOKUP_CLEANUP_H_

#include <cstddef>
#include <cstdint>

namespace synodict {

// The "/" bytes in text[0, length).
std::size_t slashesIn(const char* text, std::size_t length);

// Drops every repeat of `word` from the "/"-separated list after its first
// occurrence, in place, and returns the number of entries left. A word
// holding a "/" is no entry of the list: nothing is dropped for it.
std::uint16_t cleanResultList(char* list, const char* word);

// Whether a one-entry answer may stand for `word`: the word itself, or a
// run longer than a word that was cut into words, one of them this one.
bool singleEntryHolds(const char* entry, const char* word, std::size_t wordLength);

}  // namespace synodict

#endif  // SYNODICT_LOOKUP_CLEANUP_H_
