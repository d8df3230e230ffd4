// synodict_fts5.cc: the loadable extension. It registers the FTS5
// tokenizer "synodict", which wraps another tokenizer and adds the
// synonyms of each query word as colocated tokens, and the SQL function
// synodict_status(path).
//
// Every SQLite call goes through the routines the host hands to the entry
// point, so the extension works in whatever SQLite loads it. They are kept
// in the one pointer sqlite3ext.h declares, because a callback such as an
// SQL function gets nothing it could reach them through; every load in a
// process stores the same table.
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <system_error>

#include "dictionary.h"

namespace {

using synodict_fts5::Dictionary;
using synodict_fts5::DictionarySlot;

using TokenCallback = int (*)(void*, int, const char*, int, int, int);

constexpr std::string_view kIntervalOption = "check_interval_ms";
constexpr std::chrono::milliseconds kDefaultInterval{1000};

void report(const std::string& path, const std::string& reason) {
  sqlite3_log(SQLITE_WARNING, "synodict: dictionary \"%s\" not used: %s",
              synodict_fts5::shownName(path).c_str(), reason.c_str());
}

// FTS5 answers every failed tokenizer constructor with the one message
// "error in tokenizer constructor" and offers the constructor no way to
// add to it, so the reason goes to SQLite's log, where the shell's
// ".log stderr" and a host's SQLITE_CONFIG_LOG callback see it.
int refuse(const std::string& reason) {
  sqlite3_log(SQLITE_ERROR, "synodict: tokenizer not created: %s", reason.c_str());
  return SQLITE_ERROR;
}

// What the tokenizer is registered with on one connection. A connection
// runs one statement at a time, and FTS5 creates tokenizers inside the
// statement that needs them, so `creating` counts the synodict
// constructors on the stack of that one caller: more than one is a
// synodict inside another (directly, or through a wrapper such as porter).
struct Registration {
  fts5_api* fts5;
  int creating = 0;
};

class Creating {
 public:
  explicit Creating(Registration& registration) : registration_(registration) {
    ++registration_.creating;
  }
  Creating(const Creating&) = delete;
  Creating& operator=(const Creating&) = delete;
  ~Creating() { --registration_.creating; }

 private:
  Registration& registration_;
};

// One instance per table and connection. SQLite calls it from one thread at
// a time, which the wrapped tokenizer's instances need (unicode61 keeps its
// buffer in the instance).
class Tokenizer {
 public:
  Tokenizer(const fts5_tokenizer& wrapped, std::string path,
            DictionarySlot::Clock::duration interval)
      : wrapped_(wrapped), slot_(std::move(path), interval) {}
  Tokenizer(const Tokenizer&) = delete;
  Tokenizer& operator=(const Tokenizer&) = delete;
  ~Tokenizer() {
    if (primary_ != nullptr) wrapped_.xDelete(primary_);
    if (secondary_ != nullptr) wrapped_.xDelete(secondary_);
    delete[] spare_answer_.load(std::memory_order_acquire);
  }

  // Two instances of the wrapped tokenizer: one splits the text, the other
  // each synonym while the first is inside its callback. A tokenizer may
  // reuse its buffers between calls, the token in hand among them, and
  // unicode61 grows its folding buffer by freeing the one a suspended call
  // on the same instance still writes into.
  int create(void* context, const char** arguments, int count) {
    int rc = wrapped_.xCreate(context, arguments, count, &primary_);
    if (rc == SQLITE_OK) rc = wrapped_.xCreate(context, arguments, count, &secondary_);
    if (rc == SQLITE_OK) {
      const std::string reason = slot_.load();
      if (!reason.empty()) report(slot_.path(), reason);
    }
    return rc;
  }

  int tokenize(void* context, int flags, const char* text, int length, TokenCallback token) {
    if ((flags & FTS5_TOKENIZE_QUERY) == 0) {
      return wrapped_.xTokenize(primary_, context, flags, text, length, token);
    }
    const std::string reason = slot_.refresh(DictionarySlot::Clock::now());
    if (!reason.empty()) report(slot_.path(), reason);
    const DictionarySlot::Use use(slot_);
    if (use.get() == nullptr) {
      return wrapped_.xTokenize(primary_, context, flags, text, length, token);
    }
    Query query(*this, *use.get(), context, token, (flags & FTS5_TOKENIZE_PREFIX) != 0,
                std::string_view(text, length > 0 ? static_cast<std::size_t>(length) : 0));
    int rc = wrapped_.xTokenize(primary_, &query, flags, text, length, &Query::onToken);
    if (rc == SQLITE_OK) rc = query.finish();
    return rc;
  }

 private:
  // One query string on its way through the wrapped tokenizer.
  class Query {
   public:
    Query(Tokenizer& tokenizer, const Dictionary& dictionary, void* context, TokenCallback token,
          bool prefix, std::string_view text)
        : tokenizer_(tokenizer),
          dictionary_(dictionary),
          context_(context),
          token_(token),
          prefix_(prefix),
          text_(text),
          answer_(tokenizer.takeAnswer()) {}
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;
    ~Query() { tokenizer_.giveAnswer(std::move(answer_)); }

    static int onToken(void* self, int flags, const char* token, int length, int start, int end) {
      try {
        return static_cast<Query*>(self)->take(flags, std::string_view(token, length), start, end);
      } catch (const std::bad_alloc&) {
        return SQLITE_NOMEM;
      }
    }

    // In a prefix query only the last token is a prefix, and it is known to
    // be the last once the wrapped tokenizer is done.
    int finish() {
      if (!pending_) return SQLITE_OK;
      pending_ = false;
      return emit(pending_flags_, pending_text_, pending_start_, pending_end_, false);
    }

   private:
    int take(int flags, std::string_view token, int start, int end) {
      if (!prefix_) return emit(flags, token, start, end, true);
      if (pending_) {
        pending_ = false;
        const int rc = emit(pending_flags_, pending_text_, pending_start_, pending_end_, true);
        if (rc != SQLITE_OK) return rc;
      }
      pending_ = true;
      pending_flags_ = flags;
      pending_text_.assign(token);
      pending_start_ = start;
      pending_end_ = end;
      return SQLITE_OK;
    }

    // The wrapped tokenizer normalises a token (unicode61 takes accents off
    // by default, porter cuts endings), and a dictionary holds words as
    // people write them: "été" is an entry where "ete" is not. So the text
    // the token spans in the query is looked up first, and the token itself
    // only when that text has no synonyms.
    int emit(int flags, std::string_view token, int start, int end, bool expand) {
      int rc = token_(context_, flags, token.data(), static_cast<int>(token.size()), start, end);
      if (rc != SQLITE_OK || !expand || answer_ == nullptr) return rc;
      const std::string_view spelt = span(start, end);
      if (!spelt.empty() && spelt != token && addSynonyms(spelt, token, start, end, rc)) return rc;
      addSynonyms(token, token, start, end, rc);
      return rc;
    }

    // The query text from byte `start` to `end`, or "" when the wrapped
    // tokenizer reports a span outside it.
    std::string_view span(int start, int end) const {
      if (start < 0 || end < start || static_cast<std::size_t>(end) > text_.size()) return {};
      return text_.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
    }

    // Adds the synonyms of `word` after `token`; returns whether `word` has
    // any. `rc` receives the first failure of a callback.
    bool addSynonyms(std::string_view word, std::string_view token, int start, int end, int& rc) {
      return dictionary_.forEachSynonym(word, answer_.get(), [&](std::string_view synonym) {
        form_.clear();
        forms_ = 0;
        rc = tokenizer_.wrapped_.xTokenize(tokenizer_.secondary_, this, FTS5_TOKENIZE_QUERY,
                                           synonym.data(), static_cast<int>(synonym.size()),
                                           &Query::onForm);
        // A synonym of several tokens would be a phrase, which one position
        // cannot hold.
        if (rc == SQLITE_OK && forms_ == 1 && form_ != token) {
          rc = token_(context_, FTS5_TOKEN_COLOCATED, form_.data(), static_cast<int>(form_.size()),
                      start, end);
        }
        return rc == SQLITE_OK;
      });
    }

    static int onForm(void* self, int, const char* token, int length, int, int) {
      Query& query = *static_cast<Query*>(self);
      if (++query.forms_ == 1) {
        try {
          query.form_.assign(token, static_cast<std::size_t>(length));
        } catch (const std::bad_alloc&) {
          return SQLITE_NOMEM;
        }
      }
      return SQLITE_OK;
    }

    Tokenizer& tokenizer_;
    const Dictionary& dictionary_;
    void* const context_;
    const TokenCallback token_;
    const bool prefix_;
    const std::string_view text_;
    std::unique_ptr<char[]> answer_;
    std::string form_;
    int forms_ = 0;
    bool pending_ = false;
    int pending_flags_ = 0;
    std::string pending_text_;
    int pending_start_ = 0;
    int pending_end_ = 0;
  };

  // The lookup's answer buffer is kept between queries; a query that finds
  // it taken makes its own.
  std::unique_ptr<char[]> takeAnswer() {
    std::unique_ptr<char[]> answer(spare_answer_.exchange(nullptr, std::memory_order_acquire));
    if (answer == nullptr) answer.reset(new (std::nothrow) char[synodict_fts5::kAnswerBytes]);
    return answer;
  }
  void giveAnswer(std::unique_ptr<char[]> answer) {
    char* idle = nullptr;
    if (spare_answer_.compare_exchange_strong(idle, answer.get(), std::memory_order_release)) {
      answer.release();
    }
  }

  const fts5_tokenizer wrapped_;
  Fts5Tokenizer* primary_ = nullptr;
  Fts5Tokenizer* secondary_ = nullptr;
  DictionarySlot slot_;
  std::atomic<char*> spare_answer_{nullptr};
};

// Arguments: the dictionary's path, optionally "check_interval_ms N", then
// the wrapped tokenizer's name and its own arguments.
int create(Registration& registration, const char** arguments, int count, Fts5Tokenizer** out) {
  // Each level would open the dictionary again for each of the two
  // instances it makes of what it wraps, and expand every synonym of the
  // level above once more: 2^n dictionaries and a query's work growing as
  // fast with n levels.
  if (registration.creating > 0) {
    return refuse(
        "a synodict tokenizer cannot wrap another synodict tokenizer (directly or through "
        "another tokenizer); name one dictionary, then the tokenizer it wraps");
  }
  const Creating creating(registration);
  if (count < 1) {
    return refuse(
        "the tokenize directive names no dictionary: write "
        "tokenize = \"synodict 'words.dict'\"");
  }
  int next = 1;
  DictionarySlot::Clock::duration interval = kDefaultInterval;
  if (next < count && kIntervalOption == arguments[next]) {
    if (count < next + 2) return refuse("check_interval_ms needs a number of milliseconds");
    const std::string_view value = arguments[next + 1];
    unsigned milliseconds = 0;
    const auto [end, error] =
        std::from_chars(value.data(), value.data() + value.size(), milliseconds);
    if (error != std::errc() || end != value.data() + value.size()) {
      return refuse("check_interval_ms takes a whole number of milliseconds, not \"" +
                    synodict_fts5::shownName(value) + "\"");
    }
    interval = std::chrono::milliseconds(milliseconds);
    next += 2;
  }
  const char* name = next < count ? arguments[next++] : "unicode61";
  void* wrappedContext = nullptr;
  fts5_tokenizer wrapped;
  int rc = registration.fts5->xFindTokenizer(registration.fts5, name, &wrappedContext, &wrapped);
  if (rc != SQLITE_OK) {
    return refuse("no tokenizer named \"" + synodict_fts5::shownName(name) +
                  "\" to wrap (only the first argument names a dictionary)");
  }
  auto tokenizer = std::make_unique<Tokenizer>(wrapped, arguments[0], interval);
  rc = tokenizer->create(wrappedContext, arguments + next, count - next);
  if (rc == SQLITE_NOMEM) return rc;
  if (rc != SQLITE_OK) {
    refuse("the tokenizer it wraps, \"" + synodict_fts5::shownName(name) +
           "\", refused its arguments");
    return rc;
  }
  *out = reinterpret_cast<Fts5Tokenizer*>(tokenizer.release());
  return SQLITE_OK;
}

int createTokenizer(void* context, const char** arguments, int count, Fts5Tokenizer** out) {
  *out = nullptr;
  try {
    return create(*static_cast<Registration*>(context), arguments, count, out);
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  }
}

void deleteTokenizer(Fts5Tokenizer* tokenizer) { delete reinterpret_cast<Tokenizer*>(tokenizer); }

int tokenize(Fts5Tokenizer* tokenizer, void* context, int flags, const char* text, int length,
             TokenCallback token) {
  try {
    return reinterpret_cast<Tokenizer*>(tokenizer)->tokenize(context, flags, text, length, token);
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  }
}

// synodict_status(path): 'ok', or why the dictionary cannot be used.
void status(sqlite3_context* context, int, sqlite3_value** arguments) {
  const unsigned char* path = sqlite3_value_text(arguments[0]);
  if (path == nullptr) {
    if (sqlite3_value_type(arguments[0]) != SQLITE_NULL) sqlite3_result_error_nomem(context);
    return;
  }
  // A path cut short at a NUL would name, and vouch for, another file.
  const auto length = static_cast<std::size_t>(sqlite3_value_bytes(arguments[0]));
  if (std::strlen(reinterpret_cast<const char*>(path)) != length) {
    sqlite3_result_text(context, statusTextSynoDictAPI(DICT_ERR_INVALID_ARGUMENT), -1,
                        SQLITE_STATIC);
    return;
  }
  try {
    std::string reason;
    const bool usable = Dictionary::open(reinterpret_cast<const char*>(path), &reason) != nullptr;
    sqlite3_result_text(context, usable ? "ok" : reason.c_str(), -1, SQLITE_TRANSIENT);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(context);
  }
}

fts5_api* findFts5(sqlite3* db) {
  fts5_api* fts5 = nullptr;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr) == SQLITE_OK) {
    sqlite3_bind_pointer(statement, 1, &fts5, "fts5_api_ptr", nullptr);
    sqlite3_step(statement);
  }
  sqlite3_finalize(statement);
  return fts5;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int sqlite3_synodictfts_init(
    sqlite3* db, char** error, const sqlite3_api_routines* api) {
  SQLITE_EXTENSION_INIT2(api);
  fts5_api* fts5 = findFts5(db);
  if (fts5 == nullptr || fts5->iVersion < 2) {
    *error = sqlite3_mprintf("synodict: this SQLite has no FTS5");
    return SQLITE_ERROR;
  }
  auto* registration = new (std::nothrow) Registration{fts5};
  if (registration == nullptr) return SQLITE_NOMEM;
  fts5_tokenizer methods = {createTokenizer, deleteTokenizer, tokenize};
  // FTS5 calls the destructor when it is done with the registration, and
  // not at all when registering fails.
  const int rc = fts5->xCreateTokenizer(fts5, "synodict", registration, &methods, [](void* done) {
    delete static_cast<Registration*>(done);
  });
  if (rc != SQLITE_OK) {
    delete registration;
    return rc;
  }
  return sqlite3_create_function_v2(db, "synodict_status", 1, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                    nullptr, status, nullptr, nullptr, nullptr);
}
