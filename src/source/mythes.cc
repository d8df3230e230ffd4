// mythes.cc: the MyThes thesaurus format (.dat), as the office suites'
// thesauri ship it.
//
//   ENCODING
//   entry word|2
//   (noun)|synonym|other synonym (similar term)|opposite (antonym)
//   -|synonym (ugs.)|wider word (Oberbegriff)
//
// The first field of a meaning line is a part of speech, "-" or a marker,
// never a word. A marker in parentheses after a word says how it relates
// to the entry, in the thesaurus's own language: the table below holds the
// ones the thesauri of the common languages use. Synonyms and similar
// terms are kept; antonyms, generic terms and related or narrower terms
// are no synonyms and are left out; usage labels are removed and their
// word kept. A marker the table does not know stays part of its word,
// which is then counted, since it may as well be part of a phrase
// ("anno (...)").
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "source/format_writer.h"
#include "source/formats.h"

namespace synodict {
namespace {

using formats::columnOf;
using formats::GroupWriter;
using formats::Line;
using formats::LineReader;
using formats::makeFault;
using formats::quoted;
using formats::trim;

enum class Marker : std::uint8_t { UNKNOWN, SYNONYM, LABEL, ANTONYM, GENERIC, RELATED };

// Keys with ASCII letters in lower case; a marker is compared the same way.
const std::unordered_map<std::string_view, Marker>& markerTable() {
  static const std::unordered_map<std::string_view, Marker> table = [] {
    std::unordered_map<std::string_view, Marker> t;
    struct Row {
      Marker kind;
      std::initializer_list<std::string_view> names;
    };
    const Row rows[] = {
        {Marker::SYNONYM,
         {// After an English word; as a meaning line's first field, the
          // Russian and Portuguese names of a synonym.
          "similar term", "синоним", "сходный термин", "sinônimo", "sinónimo"}},
        {Marker::ANTONYM,
         {"antonym", "antonyme", "antónimo", "antònim", "antonim", "антоним", "protipomenka",
          "andheiti", "ant",
          // Spanish: the file spells it with the three bytes of U+FFFD in
          // the place of "ó", each read as one Latin-1 character.
          "ant\xC3\xAF\xC2\xBF\xC2\xBDnimo"}},
        {Marker::GENERIC,
         {"generic term", "oberbegriff", "pojęcie nadrzędne", "nadpomenka", "yfirheiti",
          "overbegreb", "kategória", "kat.", "родовой термин"}},
        {Marker::RELATED,
         {"related term", "связанный термин", "unterbegriff", "pojęcie podrzędne", "podpomenka",
          "undirheiti", "underbegreb"}},
        {Marker::LABEL,
         {// German
          "hauptform", "ugs.", "geh.", "fig.", "fachspr.", "veraltet", "derb", "österr.",
          "regional", "schweiz.", "abwertend", "engl.", "veraltend", "variabel", "salopp",
          "ironisch", "lat.", "scherzhaft", "spruch", "bair.", "franz.", "verhüllend", "süddt.",
          "norddeutsch", "ruhrdt.", "amtsdeutsch", "jargon", "vulg.", "selten",
          "bildungssprachlich", "schwäbisch", "rheinisch", "berlinerisch", "abkürzung",
          "floskelhaft", "griechisch", "sprichwörtlich", "lit.", "jugendsprachlich", "medizinisch",
          "redensartlich", "kindersprache", "kölsch", "historisch", "altertümelnd", "bot.", "jur.",
          "veraltend oder abwertend", "eingeschränkter gebrauch", "botanisch", "sprichwort",
          "poetisch", "stark abwertend", "literarisch", "mil.", "ital.", "scherzhaft-ironisch",
          "militärisch", "journal.", "jugendsprache", "thüringisch", "fränk.", "bibl.", "biblisch",
          "juristisch", "auch fig.", "biologisch", "leicht abwertend", "markenname", "kurzform",
          "ddr", "papierdeutsch", "landschaftlich", "alemannisch", "sarkastisch", "religiös",
          "seemännisch", "med.", "verniedlichend", "handelsname", "auch ironisch", "zoologisch",
          "emotional", "feierlich", "ironisierend", "plattdeutsch", "weibl.", "männl.", "plural",
          "anrede", "verstärkung", "zitat", "nachgestellt", "einschub", "superlativ", "ausruf",
          "schimpfwort", "negativ", "ostfriesisch", "kärntnerisch", "verwaltungsdeutsch",
          "formelhaft",
          // French
          "familier", "argot", "vieilli", "littéraire", "figuré", "populaire", "vulgaire",
          // Spanish, Catalan, Galician
          "norae", "loc.", "p. us.", "figurat", "vulgarisme", "cultisme", "intensificador",
          "recoméndase", "mellor", "outro termo sinonímico",
          // Russian, Ukrainian
          "прост.", "ирон.", "шуточн.", "бранн.", "простор.", "жен.", "муж.", "множ.", "сущ.",
          "розм.", "перен.", "заст.", "обл.", "рідше", "рідк.", "поез.", "лайл.",
          // Polish, Slovene, Slovak, Czech
          "pot.", "przestarz.", "książk.", "żart.", "specjalist.", "wulg.", "oficj.", "poet.",
          "obraźl.", "nadużyw.", "euf.", "ekspresivno", "zastarelo", "starinsko", "pogovorno",
          "slabšalno", "narečno", "neknjižno", "strokovno", "žargon", "nizko", "sleng",
          "ljubkovalno", "otroško", "vulgarno", "šaljivo", "hovorovo", "term.", "nesprávne",
          "archaizmus", "poeticky", "vulgarizmus", "angl.", "něm.",
          // Danish, Norwegian, Icelandic
          "daglig tale", "fagudtryk", "vulgær", "rå/ondsindet", "juridisk", "muntlig mening",
          "terminologisk", "fornt", "sjaldan", "ljóðrænn", "nýyrði", "skáldamál", "óformlegt",
          "formlegt",
          // Hungarian, Romanian
          "jel", "röv.", "nagybetű", "pl.", "art.", "invar."}},
    };
    for (const Row& row : rows) {
      for (std::string_view name : row.names) t.emplace(name, row.kind);
    }
    return t;
  }();
  return table;
}

constexpr std::size_t LONGEST_MARKER = 64;

Marker lookupOne(std::string_view text) {
  text = trim(text);
  if (text.empty() || text.size() > LONGEST_MARKER) return Marker::UNKNOWN;
  std::array<char, LONGEST_MARKER> lower;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const auto& table = markerTable();
  const auto it = table.find(std::string_view(lower.data(), text.size()));
  return it == table.end() ? Marker::UNKNOWN : it->second;
}

// A marker may list several labels ("ugs., fig."); it is a label when each
// of them is one.
Marker classify(std::string_view inner) {
  const Marker whole = lookupOne(inner);
  if (whole != Marker::UNKNOWN || inner.find(',') == std::string_view::npos) return whole;
  for (std::size_t start = 0; start <= inner.size();) {
    std::size_t comma = inner.find(',', start);
    if (comma == std::string_view::npos) comma = inner.size();
    if (lookupOne(inner.substr(start, comma - start)) != Marker::LABEL) return Marker::UNKNOWN;
    start = comma + 1;
  }
  return Marker::LABEL;
}

// The bracketed text a meaning line's first field starts with: "antonym"
// of "(antonym)", "ant" of "[ant]", "Sinônimo" of "(Sinônimo)word"; empty
// for a part of speech without brackets and for "-".
std::string_view lineMarkerText(std::string_view field) {
  field = trim(field);
  if (field.size() < 2 || (field.front() != '(' && field.front() != '[')) return {};
  const char close = field.front() == '(' ? ')' : ']';
  const std::size_t end = field.find(close);
  if (end == std::string_view::npos) return {};
  return field.substr(1, end - 1);
}

// Where the parenthesised group that ends `word` opens, when a space stands
// before it and something before that; npos otherwise.
std::size_t trailingGroup(std::string_view word) {
  if (word.size() < 4 || word.back() != ')') return std::string_view::npos;
  int depth = 0;
  for (std::size_t i = word.size(); i-- > 0;) {
    if (word[i] == ')') {
      ++depth;
    } else if (word[i] == '(' && --depth == 0) {
      if (i < 2 || word[i - 1] != ' ') return std::string_view::npos;
      return i;
    }
  }
  return std::string_view::npos;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "word|count": the word, the count's field, and the count (saturated).
struct EntryLine {
  std::string_view word;
  std::size_t wordAt = 0;   // in the line
  std::size_t countAt = 0;  // in the line
  std::uint64_t count = 0;
};

bool parseEntry(const Line& line, EntryLine& entry) {
  const std::size_t bar = line.text.rfind('|');
  if (bar == std::string_view::npos) return false;
  std::string_view count = line.text.substr(bar + 1);
  std::size_t countAt = bar + 1;
  while (!count.empty() && formats::isBlank(count.front())) {
    count.remove_prefix(1);
    ++countAt;
  }
  count = trim(count);
  if (count.empty() || !std::all_of(count.begin(), count.end(), isDigit)) return false;
  std::uint64_t n = 0;
  for (char c : count)
    n = std::min<std::uint64_t>(n * 10 + static_cast<unsigned>(c - '0'), 1u << 31);
  std::size_t wordAt = 0;
  std::string_view word = line.text.substr(0, bar);
  while (!word.empty() && formats::isBlank(word.front())) {
    word.remove_prefix(1);
    ++wordAt;
  }
  entry = EntryLine{trim(word), wordAt, countAt, n};
  return true;
}

// Whether a line inside an entry's count is the next entry instead: it
// reads as "word|count" and its first field is no part of speech.
bool looksLikeNextEntry(const Line& line) {
  // Most meaning lines give themselves away by their first byte.
  const char first = line.text.empty() ? '|' : line.text.front();
  if (first == '(' || first == '[' || first == '-' || first == '|') return false;
  EntryLine entry;
  if (!parseEntry(line, entry) || line.text.find('|') != line.text.rfind('|')) return false;
  return !entry.word.empty() && entry.word != "-" && entry.word.front() != '(' &&
         entry.word.front() != '[';
}

bool looksLikeEncodingName(std::string_view name) {
  if (name.empty() || name.size() > 40) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isDigit(c) || c == '-' || c == '_' ||
           c == '.' || c == ':';
  });
}

std::string_view firstLine(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  const std::size_t end = text.find_first_of("\r\n");
  return text.substr(0, end);
}

class MythesReader {
 public:
  MythesReader(std::string_view text, FormatOutput& out)
      : text_(text), out_(out), group_(out, true), lines_(text, bomBytes(text)) {}

  void run();

 private:
  static std::size_t bomBytes(std::string_view text) {
    return text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  }

  void fault(std::uint16_t kind, const Line& line, std::size_t at, const std::string& what) {
    out_.faults.push_back(makeFault(kind, line.number, columnOf(line, at), line.start + at, what));
  }
  WordOrigin origin(const Line& line, std::size_t at) const {
    return WordOrigin{line.number, columnOf(line, at), line.start + at};
  }

  // A meaning line's field: bytes [start, end) of its line, the column of
  // `start`, and whether a control byte or "/" may be among them.
  struct Field {
    std::size_t start;
    std::size_t end;
    std::uint32_t column;
    bool suspect;
  };

  // A word to store: no "/", no control character. Reports the fault and
  // counts the word when it is not.
  bool storable(std::string_view word, const WordOrigin& where);
  void startEntry(const Line& line, const EntryLine& entry);
  void finishEntry();
  void meaningLine(const Line& line);
  void word(const Field& field, const Line& line);

  std::string_view text_;
  FormatOutput& out_;
  GroupWriter group_;
  LineReader lines_;
  // The entry being read.
  bool inEntry_ = false;
  bool entryWordGood_ = false;
  std::string_view entryWord_;
  WordOrigin entryOrigin_{};
  Line entryLine_;
  EntryLine entry_;
  std::uint64_t meanings_ = 0;
  bool entryFaulted_ = false;
  bool entryOpen_ = false;
  std::uint64_t entryGroups_ = 0;
  Marker lineKind_ = Marker::UNKNOWN;
  // A thesaurus repeats a few markers hundreds of thousands of times: the
  // last ones seen, by their bytes, spare the table's lowercasing and hash.
  struct CachedMarker {
    std::string text;
    Marker kind = Marker::UNKNOWN;
  };
  std::array<CachedMarker, 64> cache_;
  Marker cachedClassify(std::string_view inner);
};

Marker MythesReader::cachedClassify(std::string_view inner) {
  if (inner.empty()) return Marker::UNKNOWN;
  const std::size_t slot = (inner.size() * 31 + static_cast<unsigned char>(inner.front()) * 7 +
                            static_cast<unsigned char>(inner[inner.size() / 2]) * 3 +
                            static_cast<unsigned char>(inner.back())) %
                           cache_.size();
  CachedMarker& c = cache_[slot];
  if (c.text != inner) {
    c.text.assign(inner);
    c.kind = classify(inner);
  }
  return c.kind;
}

bool MythesReader::storable(std::string_view word, const WordOrigin& where) {
  const std::size_t bad = formats::firstUnstorable(word);
  if (bad == std::string_view::npos) return true;
  if (word.find('/') != std::string_view::npos) {
    out_.faults.push_back(makeFault(FAULT_SLASH_IN_WORD, where.line, where.column, where.offset,
                                    "\"/\" inside the word " + quoted(word)));
  } else {
    const Line inWord{word, where.line, 0};
    out_.faults.push_back(makeFault(FAULT_INVALID_BYTE, where.line,
                                    where.column + columnOf(inWord, bad) - 1, where.offset + bad,
                                    "control byte inside the word " + quoted(word)));
  }
  ++out_.counts.badWordsSkipped;
  return false;
}

// An entry none of whose meaning lines kept a synonym is still an entry of
// the thesaurus: its word becomes a group of its own, so that it is found.
void MythesReader::finishEntry() {
  if (!entryOpen_) return;
  entryOpen_ = false;
  if (entryGroups_ != 0 || !entryWordGood_) return;
  group_.add(entryWord_, entryOrigin_);
  group_.end(1);
}

void MythesReader::startEntry(const Line& line, const EntryLine& entry) {
  finishEntry();
  entryOpen_ = true;
  entryGroups_ = 0;
  ++out_.counts.entries;
  inEntry_ = true;
  entryLine_ = line;
  entry_ = entry;
  meanings_ = 0;
  entryFaulted_ = false;
  entryWord_ = entry.word;
  entryOrigin_ = origin(line, entry.wordAt);
  if (entry.word.empty()) {
    fault(FAULT_EMPTY_WORD, line, entry.wordAt, "entry without a word");
    ++out_.counts.badWordsSkipped;
    entryWordGood_ = false;
  } else {
    entryWordGood_ = storable(entry.word, entryOrigin_);
  }
}

void MythesReader::word(const Field& field, const Line& line) {
  std::string_view w = line.text.substr(field.start, field.end - field.start);
  std::size_t at = field.start;
  std::uint32_t column = field.column;
  while (!w.empty() && formats::isBlank(w.front())) {
    w.remove_prefix(1);
    ++at;
    ++column;
  }
  w = trim(w);
  if (w.empty()) return;
  switch (lineKind_) {
    case Marker::ANTONYM:
      ++out_.counts.antonyms;
      return;
    case Marker::GENERIC:
      ++out_.counts.genericTerms;
      return;
    case Marker::RELATED:
      ++out_.counts.relatedTerms;
      return;
    default:
      break;
  }
  std::uint64_t labels = 0;
  for (std::size_t open; (open = trailingGroup(w)) != std::string_view::npos;) {
    const Marker marker = cachedClassify(w.substr(open + 1, w.size() - open - 2));
    if (marker == Marker::UNKNOWN) {
      ++out_.counts.unknownMarkers;
      break;
    }
    if (marker == Marker::ANTONYM) {
      ++out_.counts.antonyms;
      return;
    }
    if (marker == Marker::GENERIC) {
      ++out_.counts.genericTerms;
      return;
    }
    if (marker == Marker::RELATED) {
      ++out_.counts.relatedTerms;
      return;
    }
    if (marker == Marker::LABEL) ++labels;
    w = trim(w.substr(0, open));
  }
  out_.counts.labelsStripped += labels;
  const WordOrigin where{line.number, column, line.start + at};
  if (!field.suspect || storable(w, where)) group_.add(w, where);
}

void MythesReader::meaningLine(const Line& line) {
  ++meanings_;
  bool first = true;
  formats::splitFields(line.text, 0, 1, [&](const formats::FieldSpan& field) {
    if (!first) {
      word(Field{field.start, field.end, field.column, field.unstorable}, line);
      return;
    }
    // The part of speech or marker. Parts of speech are UNKNOWN, and keep
    // the line, as label lists do.
    first = false;
    lineKind_ = cachedClassify(lineMarkerText(line.text.substr(0, field.end)));
    if (entryWordGood_) group_.add(entryWord_, entryOrigin_);
  });
  if (group_.end()) ++entryGroups_;
}

void MythesReader::run() {
  // The first line names the encoding; one that reads as an entry is kept
  // as one.
  if (!lines_.atEnd()) {
    const Line header = lines_.next();
    const std::string_view name = trim(header.text);
    if (!looksLikeEncodingName(name)) {
      fault(FAULT_BAD_ENTRY, header, 0, "first line names no encoding");
      EntryLine entry;
      if (parseEntry(header, entry)) startEntry(header, entry);
    }
  } else {
    out_.faults.push_back(makeFault(FAULT_BAD_ENTRY, 1, 1, text_.size(), "empty file"));
  }
  while (!lines_.atEnd()) {
    const Line line = lines_.next();
    const bool blank = trim(line.text).empty();
    if (inEntry_ && meanings_ < entry_.count) {
      if (blank || looksLikeNextEntry(line)) {
        fault(FAULT_BAD_ENTRY, entryLine_, entry_.countAt,
              "entry counts " + std::to_string(entry_.count) + " meaning lines, has " +
                  std::to_string(meanings_));
        entryFaulted_ = true;
        inEntry_ = false;
        if (blank) continue;
      } else {
        meaningLine(line);
        continue;
      }
    }
    if (blank) continue;
    EntryLine entry;
    if (parseEntry(line, entry)) {
      startEntry(line, entry);
      continue;
    }
    // Past its count: a count too small, or no entry line at all.
    if (inEntry_) {
      if (!entryFaulted_) {
        fault(FAULT_BAD_ENTRY, entryLine_, entry_.countAt,
              "entry counts " + std::to_string(entry_.count) + " meaning lines, has more");
        entryFaulted_ = true;
      }
      meaningLine(line);
    } else {
      fault(FAULT_BAD_ENTRY, line, 0, "line is no entry \"word|count\"");
    }
  }
  if (inEntry_ && meanings_ < entry_.count) {
    const std::uint32_t lineNo = lines_.endLine();
    std::uint32_t column = 1;
    if (text_.back() != '\n') {
      const std::size_t start = std::max(text_.rfind('\n') + 1, bomBytes(text_));  // npos + 1 == 0
      column = columnOf(Line{text_.substr(start), lineNo, start}, text_.size() - start);
    }
    out_.faults.push_back(
        makeFault(FAULT_BAD_ENTRY, lineNo, column, text_.size(),
                  "file ends inside the entry of line " + std::to_string(entryLine_.number)));
  }
  finishEntry();
  group_.finish();
}

}  // namespace

std::string mythesDeclaredEncoding(std::string_view firstBytes) {
  const std::string_view name = trim(firstLine(firstBytes));
  if (!looksLikeEncodingName(name)) return "";
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // The spellings MyThes and its dictionaries use that iconv spells otherwise.
  if (upper == "UTF8") return "UTF-8";
  for (std::string_view legacy : {"ISO8859-", "ISO_8859-", "ISO8859_", "ISO-8859_"}) {
    if (upper.compare(0, legacy.size(), legacy) == 0) {
      return "ISO-8859-" + upper.substr(legacy.size());
    }
  }
  if (upper.compare(0, 10, "MICROSOFT-") == 0) return upper.substr(10);  // microsoft-cp1251
  if (upper == "TIS620-2533") return "TIS-620";
  return upper;
}

void convertMythes(std::string_view text, FormatOutput& out) {
  out = FormatOutput{};
  MythesReader(text, out).run();
}

}  // namespace synodict
