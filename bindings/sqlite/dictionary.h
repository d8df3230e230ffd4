// dictionary.h: the dictionary a search table expands its query words with,
// and the slot that keeps it fresh while queries read it.
#ifndef SYNODICT_BINDINGS_SQLITE_DICTIONARY_H_
#define SYNODICT_BINDINGS_SQLITE_DICTIONARY_H_

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "synodict_ext.h"

namespace synodict_fts5 {

// Bytes a lookup writes its answer into (see lookupOpenSynoDictAPI). A
// query word longer than MAX_WORD_BYTES is never looked up, so the
// minimum size always suffices.
inline constexpr std::size_t kAnswerBytes = SYNODICT_RESULT_BUFFER_BYTES;

// Bytes as a reason in SQLite's log shows them: printable ASCII as it
// stands, every other byte and the backslash as \xNN. A crafted trailer's
// encoding name, and a database's schema (the dictionary's path, the
// tokenizer's arguments), may hold bytes a terminal would act on.
std::string shownName(std::string_view name);

// One open reader handle with the conversions its encoding needs. Search
// text is UTF-8; a dictionary records its own encoding in its trailer.
class Dictionary {
 public:
  // Opens the dictionary at `path`. Returns null and sets `reason` to why it
  // cannot be used (the status text of a failed open and what the open's
  // diagnostic line says went wrong, or an encoding iconv does not know).
  static std::unique_ptr<Dictionary> open(const std::string& path, std::string* reason);

  Dictionary(const Dictionary&) = delete;
  Dictionary& operator=(const Dictionary&) = delete;
  ~Dictionary();

  // 1 when the path names another file than the one held, 0 when not, -1
  // when the check itself failed.
  int stale() const;

  // Calls `each(std::string_view synonym)` with every synonym of the UTF-8
  // word `word`, in UTF-8, until it returns false; returns whether the
  // dictionary gives the word any synonym. `answer` holds kAnswerBytes
  // bytes of scratch space. A word the dictionary's encoding cannot
  // express has no synonyms. Safe from many threads at once.
  template <typename Each>
  bool forEachSynonym(std::string_view word, char* answer, Each&& each) const;

 private:
  enum class Kind {
    kUtf8,       // words are compared as they are
    kAsciiOnly,  // no encoding recorded: only ASCII means the same in every one
    kConverted,  // a double-byte encoding: through iconv both ways
  };
  struct Converters;
  // Takes the idle converters, or opens a pair when another thread holds
  // them; give() keeps one pair for the next caller and closes the rest.
  Converters* take() const;
  void give(Converters* converters) const;

  Dictionary(SynoDict* dict, Kind kind, std::string encoding);
  // The word as the dictionary spells it, NUL-terminated in `out`
  // (MAX_WORD_BYTES + 1 bytes); false when it has no such spelling.
  bool toDictionary(std::string_view word, Converters* converters, char* out) const;
  // A synonym as UTF-8 in `out` (kSynonymBytes bytes), or false.
  bool fromDictionary(std::string_view synonym, Converters* converters, char* out,
                      std::size_t* length) const;

  static constexpr std::size_t kSynonymBytes = 4 * (MAX_WORD_BYTES + 1);

  SynoDict* dict_;
  Kind kind_;
  std::string encoding_;
  mutable std::atomic<Converters*> spare_{nullptr};
};

template <typename Each>
bool Dictionary::forEachSynonym(std::string_view word, char* answer, Each&& each) const {
  Converters* converters = kind_ == Kind::kConverted ? take() : nullptr;
  if (kind_ == Kind::kConverted && converters == nullptr) return false;
  char key[MAX_WORD_BYTES + 1];
  std::uint16_t count = 0;
  const bool found = toDictionary(word, converters, key) &&
                     lookupOpenSynoDictAPI(dict_, key, &count, answer) == DICT_OK && count > 1;
  if (found) {
    const std::string_view self(key);
    std::string_view rest(answer);
    char utf8[kSynonymBytes];
    while (!rest.empty()) {
      const std::size_t slash = rest.find('/');
      const std::string_view entry = rest.substr(0, slash);
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
      if (entry.empty() || entry == self) continue;
      std::size_t length = 0;
      if (!fromDictionary(entry, converters, utf8, &length)) continue;
      if (!each(std::string_view(utf8, length))) break;
    }
  }
  if (converters != nullptr) give(converters);
  return found;
}

// The dictionary of one table: at most once per interval a query asks
// whether the file was replaced and, if so, opens the new one and swaps it
// in. Lookups never wait: a reader announces itself in a counter before it
// loads the current dictionary, and a replaced dictionary is closed only
// once the counter has been seen at zero after the swap.
class DictionarySlot {
 public:
  using Clock = std::chrono::steady_clock;

  DictionarySlot(std::string path, Clock::duration interval);
  DictionarySlot(const DictionarySlot&) = delete;
  DictionarySlot& operator=(const DictionarySlot&) = delete;
  ~DictionarySlot();

  // Tries to open the dictionary; returns why it cannot be used, or "".
  std::string load();

  // When the interval has passed since the last check and no other thread
  // is checking: reopens a replaced (or so far unusable) dictionary.
  // Returns a reason to report when a file the slot has not tried before
  // cannot be used; the dictionary in use, if any, stays.
  std::string refresh(Clock::time_point now);

  // The dictionary in use, or null, held for as long as the Use lives.
  class Use {
   public:
    explicit Use(const DictionarySlot& slot);
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    ~Use() { slot_.readers_.fetch_sub(1, std::memory_order_release); }
    const Dictionary* get() const { return dictionary_; }

   private:
    const DictionarySlot& slot_;
    const Dictionary* dictionary_;
  };

  const std::string& path() const { return path_; }

 private:
  // What the path named at the last failed attempt, so that a file that
  // could not be used is not read (and reported) again until it changes.
  struct FileState {
    bool exists = false;
    int error = 0;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified = 0;
    bool operator==(const FileState&) const = default;
  };
  static FileState stateOf(const std::string& path);
  std::string attempt();
  void reclaim();

  const std::string path_;
  const std::int64_t interval_;
  std::atomic<const Dictionary*> current_{nullptr};
  mutable std::atomic<std::int64_t> readers_{0};
  std::atomic<std::int64_t> next_check_{0};
  std::atomic<bool> checking_{false};
  // Touched only by the thread that holds checking_, and the destructor.
  std::vector<std::unique_ptr<const Dictionary>> retired_;
  bool failed_ = false;
  FileState failed_state_;
};

}  // namespace synodict_fts5

#endif  // SYNODICT_BINDINGS_SQLITE_DICTIONARY_H_
