// dictionary.cc: opening, converting and swapping dictionaries.
#include "dictionary.h"

#include <iconv.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace synodict_fts5 {
namespace {

// What the open's diagnostic line ("Open words.dict for read error: No
// such file or directory") says after the path it names, which the
// module's own messages name already: "" for no line.
std::string detailOf(const char* message, const std::string& path) {
  const std::string line = message;
  const std::size_t named = line.find(path);
  // The search starts behind the path, so a path that itself contains " error: " is not cut in the
  // middle; without the path in the line it starts at 0. The 8 below is the length of " error: ".
  const std::size_t at =
      line.find(" error: ", named == std::string::npos ? 0 : named + path.size());
  return at == std::string::npos ? line : line.substr(at + 8);
}

// "UTF-8", "utf8", "UTF_8" are the one encoding search text is in.
bool isUtf8Name(std::string_view name) {
  std::string folded;
  for (const char c : name) {
    // Separators are dropped and ASCII letters raised without consulting the locale, so "utf_8"
    // folds to "UTF8".
    if (c == '-' || c == '_') continue;
    folded += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  return folded == "UTF8";
}

// iconv_open reports failure with this value rather than null, so it also marks a descriptor that
// must not be closed.
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// Converts all of `in` into `out` (capacity `capacity`); false when a
// character has no place in the target, is ill-formed, or does not fit.
bool convert(iconv_t converter, std::string_view in, char* out, std::size_t capacity,
             std::size_t* length) {
  // Puts the converter back in its initial state, since the pair is reused and an earlier
  // conversion may have stopped halfway.
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  char* input = const_cast<char*>(in.data());
  std::size_t inputLeft = in.size();
  char* output = out;
  std::size_t outputLeft = capacity;
  // The second call, with no input, writes whatever closing sequence a stateful encoding needs,
  // and those bytes count towards the length. On failure the length is left unset and `out` may
  // hold a partial result.
  if (iconv(converter, &input, &inputLeft, &output, &outputLeft) == static_cast<std::size_t>(-1) ||
      iconv(converter, nullptr, nullptr, &output, &outputLeft) == static_cast<std::size_t>(-1)) {
    return false;
  }
  *length = capacity - outputLeft;
  return true;
}

}  // namespace

std::string shownName(std::string_view name) {
  std::string out;
  for (const char ch : name) {
    // Where char is signed, a byte such as 0xE9 would be negative and index outside kDigits;
    // unsigned, it gives digits 14 and 9, shown as \xE9.
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += ch;
    } else {
      static constexpr char kDigits[] = "0123456789ABCDEF";
      out += "\\x";
      out += kDigits[c >> 4];
      out += kDigits[c & 0xF];
    }
  }
  return out;
}

// An iconv descriptor carries conversion state, so a pair serves one thread at a time. Ownership
// passes by raw pointer through take() and give().
struct Dictionary::Converters {
  iconv_t toDictionary = kNoConverter;
  iconv_t fromDictionary = kNoConverter;

  static Converters* open(const std::string& encoding) {
    auto converters = std::make_unique<Converters>();
    converters->toDictionary = iconv_open(encoding.c_str(), "UTF-8");
    converters->fromDictionary = iconv_open("UTF-8", encoding.c_str());
    // One of the two may have opened; the destructor closes just that one.
    if (converters->toDictionary == kNoConverter || converters->fromDictionary == kNoConverter) {
      return nullptr;
    }
    return converters.release();
  }
  Converters() = default;
  Converters(const Converters&) = delete;
  Converters& operator=(const Converters&) = delete;
  ~Converters() {
    if (toDictionary != kNoConverter) iconv_close(toDictionary);
    if (fromDictionary != kNoConverter) iconv_close(fromDictionary);
  }
};

std::unique_ptr<Dictionary> Dictionary::open(const std::string& path, std::string* reason) {
  SynoDict* dict = nullptr;
  char message[SYNODICT_MESSAGE_BYTES];
  SynoDictOpenOptions options{};
  options.size = sizeof options;
  options.message = message;
  options.messageCapacity = sizeof message;
  const std::uint16_t status = openWithOptionsSynoDictAPI(path.c_str(), &options, &dict);
  if (status != DICT_OK) {
    *reason = statusTextSynoDictAPI(status);
    const std::string detail = detailOf(message, path);
    if (!detail.empty()) *reason += ": " + detail;
    return nullptr;
  }
  std::string encoding = encodingSynoDictAPI(dict);
  Kind kind = Kind::kConverted;
  if (encoding.empty()) {
    kind = Kind::kAsciiOnly;
  } else if (isUtf8Name(encoding)) {
    kind = Kind::kUtf8;
  }
  std::unique_ptr<Dictionary> dictionary(new Dictionary(dict, kind, std::move(encoding)));
  if (kind == Kind::kConverted) {
    // Opening the first pair here turns an unknown encoding into a failed open instead of lookups
    // that find nothing. On the early return the Dictionary's destructor closes the handle.
    Converters* converters = dictionary->take();
    if (converters == nullptr) {
      *reason = "its encoding \"" + shownName(dictionary->encoding_) + "\" is not known to iconv";
      return nullptr;
    }
    dictionary->give(converters);
  }
  return dictionary;
}

Dictionary::Dictionary(SynoDict* dict, Kind kind, std::string encoding)
    : dict_(dict), kind_(kind), encoding_(std::move(encoding)) {}

Dictionary::~Dictionary() {
  delete spare_.load(std::memory_order_acquire);
  closeSynoDictAPI(dict_);
}

int Dictionary::stale() const {
  int stale = 0;
  if (isStaleSynoDictAPI(dict_, &stale) != DICT_OK) return -1;
  return stale != 0 ? 1 : 0;
}

Dictionary::Converters* Dictionary::take() const {
  // The exchange empties the slot in one step, so two threads cannot get the same pair. Acquire
  // matches the release in give(), making the last user's changes to the converters visible.
  Converters* converters = spare_.exchange(nullptr, std::memory_order_acquire);
  return converters != nullptr ? converters : Converters::open(encoding_);
}

void Dictionary::give(Converters* converters) const {
  Converters* idle = nullptr;
  // Succeeds only while the slot is empty; otherwise another thread has already parked a pair and
  // this one is closed.
  if (!spare_.compare_exchange_strong(idle, converters, std::memory_order_release)) {
    delete converters;
  }
}

bool Dictionary::toDictionary(std::string_view word, Converters* converters, char* out) const {
  std::size_t length = 0;
  switch (kind_) {
    case Kind::kAsciiOnly:
      for (const char c : word) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
      }
      [[fallthrough]];
    case Kind::kUtf8:
      if (word.size() > MAX_WORD_BYTES) return false;
      length = word.size();
      std::memcpy(out, word.data(), length);
      break;
    case Kind::kConverted:
      // A spelling longer than MAX_WORD_BYTES stops the conversion early.
      if (!convert(converters->toDictionary, word, out, MAX_WORD_BYTES, &length)) return false;
      break;
  }
  out[length] = '\0';
  // A NUL inside would look up a shorter word.
  return std::memchr(out, '\0', length) == nullptr;
}

bool Dictionary::fromDictionary(std::string_view synonym, Converters* converters, char* out,
                                std::size_t* length) const {
  switch (kind_) {
    case Kind::kAsciiOnly:
      for (const char c : synonym) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
      }
      [[fallthrough]];
    case Kind::kUtf8:
      // The result is not NUL-terminated, so the whole buffer may be used and callers must go by
      // the length.
      if (synonym.size() > kSynonymBytes) return false;
      std::memcpy(out, synonym.data(), synonym.size());
      *length = synonym.size();
      return true;
    case Kind::kConverted:
      return convert(converters->fromDictionary, synonym, out, kSynonymBytes, length);
  }
  return false;
}

// The interval becomes a nanosecond count that is later added to raw Clock ticks, so this relies
// on steady_clock ticking in nanoseconds.
DictionarySlot::DictionarySlot(std::string path, Clock::duration interval)
    : path_(std::move(path)),
      interval_(std::chrono::duration_cast<std::chrono::nanoseconds>(interval).count()) {}

DictionarySlot::~DictionarySlot() { delete current_.load(std::memory_order_acquire); }

// Reaches attempt() without claiming checking_, so it must not run alongside refresh() or another
// load().
std::string DictionarySlot::load() {
  next_check_.store(Clock::now().time_since_epoch().count() + interval_, std::memory_order_relaxed);
  return attempt();
}

std::string DictionarySlot::refresh(Clock::time_point now) {
  const std::int64_t ticks = now.time_since_epoch().count();
  if (ticks < next_check_.load(std::memory_order_relaxed)) return {};
  if (checking_.exchange(true, std::memory_order_acquire)) return {};
  // Moved on before the possibly slow open, so that queries arriving meanwhile return at the time
  // test above.
  next_check_.store(ticks + interval_, std::memory_order_relaxed);
  std::string reason;
  const Dictionary* held = current_.load(std::memory_order_relaxed);
  if (held == nullptr || held->stale() == 1) reason = attempt();
  // Runs even when nothing was swapped, because a dictionary still being read at its replacement
  // has to wait for a later check.
  reclaim();
  checking_.store(false, std::memory_order_release);
  return reason;
}

DictionarySlot::FileState DictionarySlot::stateOf(const std::string& path) {
  FileState state;
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    // The error is part of the comparison, so a missing file that becomes an unreadable path
    // counts as a change.
    state.error = errno;
    return state;
  }
  state.exists = true;
  state.device = info.st_dev;
  state.inode = info.st_ino;
  state.size = info.st_size;
  state.modified =
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return state;
}

std::string DictionarySlot::attempt() {
  // Taken before the open: a file replaced in between is tried again at
  // the next check rather than missed.
  const FileState state = stateOf(path_);
  // An unchanged failure returns "" just as success does, so its reason is reported once and not
  // at each interval.
  if (failed_ && state == failed_state_) return {};
  std::string reason;
  std::unique_ptr<Dictionary> opened = Dictionary::open(path_, &reason);
  if (opened == nullptr) {
    failed_ = true;
    failed_state_ = state;
    return reason;
  }
  failed_ = false;
  // Readers may still hold the old dictionary, so it is retired rather than deleted. The swap must
  // come before reclaim() reads the counter, and both are sequentially consistent to keep that
  // order against Use.
  const Dictionary* old = current_.exchange(opened.release(), std::memory_order_seq_cst);
  if (old != nullptr) retired_.emplace_back(old);
  return {};
}

void DictionarySlot::reclaim() {
  // A reader counted after this load sees the new dictionary; one counted
  // before keeps the count above zero until it is done.
  if (!retired_.empty() && readers_.load(std::memory_order_seq_cst) == 0) retired_.clear();
}

DictionarySlot::Use::Use(const DictionarySlot& slot) : slot_(slot) {
  // Counting has to come before loading. The other way round, reclaim() could see zero between the
  // two steps and close the dictionary this reader had just picked up.
  slot_.readers_.fetch_add(1, std::memory_order_seq_cst);
  dictionary_ = slot_.current_.load(std::memory_order_seq_cst);
}

}  // namespace synodict_fts5
