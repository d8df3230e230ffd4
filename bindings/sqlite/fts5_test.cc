// fts5_test.cc: the built extension, loaded into Debian's SQLite as a host
// would load it, answering MATCH queries with synonyms.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "test_support.h"

namespace synodict_fts5_test {
namespace {

// Every message SQLite logs in this process.
std::mutex log_mutex;
std::vector<std::string> log_lines;

void keepLog(void*, int, const char* message) {
  std::lock_guard<std::mutex> lock(log_mutex);
  log_lines.emplace_back(message);
}

// SQLite takes its log callback only before it is initialized, which the
// first sqlite3_open does.
class LogEnvironment : public testing::Environment {
 public:
  void SetUp() override { sqlite3_config(SQLITE_CONFIG_LOG, keepLog, nullptr); }
};
testing::Environment* const log_environment = testing::AddGlobalTestEnvironment(new LogEnvironment);

std::size_t logged(const std::string& text) {
  std::lock_guard<std::mutex> lock(log_mutex);
  std::size_t count = 0;
  for (const std::string& line : log_lines) count += line.find(text) != std::string::npos;
  return count;
}

class Database {
 public:
  explicit Database(const std::string& path = ":memory:") {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, nullptr);
    char* error = nullptr;
    // No entry point given: SQLite derives it from the file name.
    EXPECT_EQ(sqlite3_load_extension(db_, SYNODICT_FTS5_EXTENSION, nullptr, &error), SQLITE_OK)
        << (error != nullptr ? error : "");
    sqlite3_free(error);
  }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database() { EXPECT_EQ(sqlite3_close(db_), SQLITE_OK); }

  // Runs `sql`; returns "" or SQLite's error message.
  std::string run(const std::string& sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
    std::string message = rc == SQLITE_OK ? "" : (error != nullptr ? error : "error");
    sqlite3_free(error);
    return message;
  }
  void exec(const std::string& sql) { EXPECT_EQ(run(sql), "") << sql; }

  // Each row's columns joined by "|".
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(db_);
    int rc = SQLITE_ROW;
    while (statement != nullptr && (rc = sqlite3_step(statement)) == SQLITE_ROW) {
      std::string row;
      for (int column = 0; column < sqlite3_column_count(statement); ++column) {
        const unsigned char* text = sqlite3_column_text(statement, column);
        row +=
            (column > 0 ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "");
      }
      out.push_back(row);
    }
    EXPECT_EQ(rc, SQLITE_DONE) << sql << ": " << sqlite3_errmsg(db_);
    sqlite3_finalize(statement);
    return out;
  }
  std::string one(const std::string& sql) {
    const std::vector<std::string> all = rows(sql);
    return all.size() == 1 ? all[0] : "<" + std::to_string(all.size()) + " rows>";
  }
  // The rowids that match `query`, in order.
  std::string matches(const std::string& table, const std::string& query) {
    std::string out;
    for (const std::string& row : rows("SELECT rowid FROM " + table + " WHERE " + table +
                                       " MATCH " + quote(query) + " ORDER BY rowid")) {
      out += (out.empty() ? "" : " ") + row;
    }
    return out;
  }
  void integrityCheck(const std::string& table) {
    exec("INSERT INTO " + table + "(" + table + ") VALUES('integrity-check')");
  }

  static std::string quote(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
  }

 private:
  sqlite3* db_ = nullptr;
};

std::string createTable(const std::string& table, const std::string& tokenizerArguments) {
  return "CREATE VIRTUAL TABLE " + table +
         " USING fts5(body, tokenize = " + Database::quote("synodict " + tokenizerArguments) + ")";
}

void insertRows(Database& db, const std::string& table, const std::vector<std::string>& bodies) {
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    db.exec("INSERT INTO " + table + "(rowid, body) VALUES(" + std::to_string(i + 1) + ", " +
            Database::quote(bodies[i]) + ")");
  }
}

// A synonym at the longest a word may be, past the 64 bytes a tokenizer
// keeps in its first buffer.
const std::string kLongWord(MAX_WORD_BYTES, 'x');

const std::string kEnglishSource =
    "big/large/huge\n"
    "large/wide\n"
    "small/little\n"
    "run/sprint\n"
    "coffee/cafe\n"
    "tiny/" +
    kLongWord + "\n";

const std::vector<std::string> kEnglishRows = {
    "the big dog barks",      // 1
    "a huge wave",            // 2
    "wide open road",         // 3
    "a small cat",            // 4
    "largely unrelated",      // 5
    "Large Print",            // 6
    "a large dog sleeps",     // 7
    "sprinting home",         // 8
    "Café au lait",           // 9
    "a " + kLongWord + " z",  // 10
};

struct QueryCase {
  const char* table;
  const char* query;
  const char* rowids;
};

TEST(Fts5Tokenizer, EnglishQueriesFindTheWordAndItsSynonymsOnly) {
  ScratchDir dir;
  const std::string dict = dir.file("english.dict");
  ASSERT_EQ(buildDictionary(kEnglishSource, dict, Build::kPlain), DICT_OK);
  Database db;
  db.exec(createTable("docs", Database::quote(dict)));
  db.exec(createTable("stems", Database::quote(dict) + " porter"));
  db.exec(createTable("accents", Database::quote(dict) + " unicode61 remove_diacritics 0"));
  db.exec(createTable("plain", Database::quote(dict) + " check_interval_ms 50 ascii"));
  for (const char* table : {"docs", "stems", "accents", "plain"})
    insertRows(db, table, kEnglishRows);

  const QueryCase cases[] = {
      {"docs", "large", "1 2 3 6 7"},
      {"docs", "LARGE", "1 2 3 6 7"},  // the query word is folded before the lookup
      {"docs", "big", "1 2 6 7"},
      {"docs", "wide", "3 6 7"},
      {"docs", "little", "4"},
      {"docs", "dog", "1 7"},
      {"docs", "big*", "1"},  // a prefix is not expanded
      {"docs", "larg*", "5 6 7"},
      {"docs", "\"big dog\"", "1 7"},
      {"docs", "\"large do\"*", "1 7"},  // in a prefix phrase the words before the prefix are
      {"docs", "big NOT dog", "2 6"},
      {"docs", "NEAR(huge dog)", "1 7"},
      {"docs", "body : wide", "3 6 7"},
      {"docs", "tiny", "10"},
      {"docs", "\"tiny z\"", "10"},  // one string: the token after the long synonym
      {"docs", "\"tiny z\" OR cat", "4 10"},
      {"docs", "run", ""},        // unicode61 keeps "sprinting" whole
      {"stems", "run", "8"},      // the synonym is stemmed as the text was
      {"docs", "coffee", "9"},    // "café" is indexed without its accent
      {"accents", "coffee", ""},  // the wrapped tokenizer's own arguments hold
      {"plain", "large", "1 2 3 6 7"},
      {"docs", "absent", ""},
  };
  for (const QueryCase& c : cases) {
    EXPECT_EQ(db.matches(c.table, c.query), c.rowids) << c.table << " MATCH " << c.query;
  }
  for (const char* table : {"docs", "stems", "accents", "plain"}) db.integrityCheck(table);
}

// unicode61 takes accents off by default, and a dictionary holds its words
// with them: the text a token spans in the query is looked up before the
// token.
TEST(Fts5Tokenizer, AccentedWordsAreLookedUpAsTheQuerySpellsThem) {
  ScratchDir dir;
  const std::string dict = dir.file("french.dict");
  ASSERT_EQ(buildDictionary("été/estival\ncafé/bistrot\nélève/écolier\ncafe/coffee\necole/school\n",
                            dict, Build::kUtf8),
            DICT_OK);
  Database db;
  db.exec(createTable("docs", Database::quote(dict)));
  db.exec(createTable("stems", Database::quote(dict) + " porter"));
  db.exec(createTable("accents", Database::quote(dict) + " unicode61 remove_diacritics 0"));
  for (const char* table : {"docs", "stems", "accents"}) {
    insertRows(db, table,
               {
                   "un été chaud",      // 1
                   "jour estival",      // 2
                   "Café de la gare",   // 3
                   "le bistrot",        // 4
                   "un élève",          // 5
                   "un écolier",        // 6
                   "un estival chaud",  // 7
                   "black coffee",      // 8
                   "une école",         // 9
                   "a school",          // 10
               });
  }
  const QueryCase cases[] = {
      {"docs", "été", "1 2 7"},
      {"docs", "café", "3 4"},  // the spelt word's group, not the one of "cafe"
      {"docs", "élève", "5 6"},
      {"docs", "écolier", "5 6"},
      {"docs", "\"un été\"", "1 7"},  // a token after the first of a string
      {"docs", "chaud été", "1 7"},
      {"docs", "été*", "1"},  // a prefix is not expanded
      {"docs", "Été", "1"},   // a dictionary that does not fold compares the case too
      {"docs", "ete", "1"},   // nor is "ete" an entry
      {"docs", "cafe", "3 8"},
      {"docs", "École", "9 10"},  // no entry as spelt: the token's group
      {"stems", "café", "3 4"},
      {"accents", "été", "1 2 7"},
      {"accents", "café", "3 4"},
      {"accents", "cafe", "8"},
  };
  for (const QueryCase& c : cases) {
    EXPECT_EQ(db.matches(c.table, c.query), c.rowids) << c.table << " MATCH " << c.query;
  }
}

TEST(Fts5Tokenizer, AuxiliaryFunctionsMarkTheSynonymInTheText) {
  ScratchDir dir;
  const std::string dict = dir.file("english.dict");
  ASSERT_EQ(buildDictionary(kEnglishSource, dict, Build::kPlain), DICT_OK);
  Database db;
  db.exec(createTable("docs", Database::quote(dict)));
  insertRows(db, "docs", kEnglishRows);

  EXPECT_EQ(db.rows("SELECT highlight(docs, 0, '[', ']') FROM docs WHERE docs MATCH 'large'"
                    " ORDER BY rowid"),
            (std::vector<std::string>{"the [big] dog barks", "a [huge] wave", "[wide] open road",
                                      "[Large] Print", "a [large] dog sleeps"}));
  EXPECT_EQ(db.one("SELECT snippet(docs, 0, '[', ']', '...', 2) FROM docs WHERE docs MATCH"
                   " 'tiny'"),
            "a [" + kLongWord + "]...");
  // bm25() ranks every match; the order among equal-length rows is not
  // the point, only that ranking works on expanded queries.
  EXPECT_EQ(
      db.rows("SELECT rowid FROM docs WHERE docs MATCH 'big' ORDER BY bm25(docs), rowid").size(),
      4u);
  EXPECT_EQ(db.one("SELECT count(*) FROM docs WHERE docs MATCH 'large' AND rank < 0"), "5");
}

class ChineseQueries : public testing::TestWithParam<Build> {};

TEST_P(ChineseQueries, FindTheWordAndItsSynonymsOnly) {
  const std::string source = "高兴/快乐/开心\n大/巨大\n";
  // unicode61 splits at spaces and punctuation, not between characters.
  const std::vector<std::string> bodies = {
      "今天 很 快乐",    // 1
      "他 非常 开心。",  // 2
      "心情 高兴",       // 3
      "快乐星球",        // 4: one token, not the word
      "巨大 的 山",      // 5
      "한국어 텍스트",   // 6: GBK has no place for these characters
  };
  const QueryCase cases[] = {
      {"docs", "高兴", "1 2 3"}, {"docs", "开心", "1 2 3"}, {"docs", "快乐*", "1 4"},
      {"docs", "大", "5"},       {"docs", "山", "5"},       {"docs", "한국어", "6"},
  };
  ScratchDir dir;
  const std::string dict = dir.file("chinese.dict");
  ASSERT_EQ(buildDictionary(source, dict, GetParam()), DICT_OK);
  Database db;
  EXPECT_EQ(db.one("SELECT synodict_status(" + Database::quote(dict) + ")"), "ok");
  db.exec(createTable("docs", Database::quote(dict)));
  insertRows(db, "docs", bodies);
  for (const QueryCase& c : cases) EXPECT_EQ(db.matches(c.table, c.query), c.rowids) << c.query;
  EXPECT_EQ(db.one("SELECT highlight(docs, 0, '[', ']') FROM docs WHERE docs MATCH '开心'"
                   " AND rowid = 3"),
            "心情 [高兴]");
}

INSTANTIATE_TEST_SUITE_P(Encodings, ChineseQueries, testing::Values(Build::kUtf8, Build::kGbk),
                         [](const testing::TestParamInfo<Build>& info) {
                           return info.param == Build::kUtf8 ? "Utf8" : "Gbk";
                         });

// A dictionary without a recorded encoding may be in any double-byte
// encoding: its non-ASCII words are left alone rather than misread.
TEST(Fts5Tokenizer, DictionaryWithoutEncodingExpandsAsciiOnly) {
  ScratchDir dir;
  const std::string dict = dir.file("gbk.dict");
  writeFile(dir.file("gbk.txt"), toEncoding("高兴/快乐/happy\n", "GBK"));
  std::uint16_t lines = 0;
  ASSERT_EQ(createSynoDictAPI(dir.file("gbk.txt").c_str(), dict.c_str(), &lines), DICT_OK);
  Database db;
  db.exec(createTable("docs", Database::quote(dict)));
  insertRows(db, "docs", {"快乐", "happy", "高兴"});
  EXPECT_EQ(db.matches("docs", "高兴"), "3");
  EXPECT_EQ(db.matches("docs", "happy"), "2");
}

TEST(Fts5Tokenizer, ReplacedDictionaryTakesEffectAndTheIndexStaysWhole) {
  ScratchDir dir;
  const std::string dict = dir.file("words.dict");
  ASSERT_EQ(buildDictionary("large/big\n", dict, Build::kPlain), DICT_OK);
  Database db(dir.file("docs.db"));
  db.exec(createTable("docs", Database::quote(dict) + " check_interval_ms 0"));
  insertRows(db, "docs", {"big", "wide", "large", "huge"});
  EXPECT_EQ(db.matches("docs", "large"), "1 3");

  ASSERT_EQ(buildDictionary("large/wide\nhuge/big\n", dict, Build::kPlain), DICT_OK);
  EXPECT_EQ(db.matches("docs", "large"), "2 3");
  EXPECT_EQ(db.matches("docs", "huge"), "1 4");
  db.exec("DELETE FROM docs WHERE rowid = 1");
  db.exec("UPDATE docs SET body = 'big wide' WHERE rowid = 4");
  db.integrityCheck("docs");

  ASSERT_EQ(buildDictionary("large/huge\n", dict, Build::kPlain), DICT_OK);
  EXPECT_EQ(db.matches("docs", "large"), "3");
  db.exec("UPDATE docs SET body = 'huge' WHERE rowid = 2");
  db.exec("DELETE FROM docs WHERE rowid = 3");
  db.integrityCheck("docs");
  EXPECT_EQ(db.matches("docs", "large"), "2");
  EXPECT_EQ(db.matches("docs", "big"), "4");
}

TEST(Fts5Tokenizer, UnusableDictionaryLeavesTheTableUsable) {
  ScratchDir dir;
  const std::string missing = dir.file("missing.dict");
  const std::string damaged = dir.file("damaged.dict");
  const std::string vanishing = dir.file("vanishing.dict");
  writeFile(damaged, "JUNK: this is not a dictionary\n");
  ASSERT_EQ(buildDictionary("large/big\n", vanishing, Build::kPlain), DICT_OK);
  // The status's text, then what the open's line says went wrong.
  const std::string file =
      statusTextSynoDictAPI(DICT_ERR_FILE) + std::string(": ") + std::strerror(ENOENT);
  // "JU", the first two bytes of every junk file here, read as an index
  // entry count.
  const std::string damagedReason = statusTextSynoDictAPI(DICT_ERR_DAMAGED) +
                                    std::string(
                                        ": damaged at offset 2: index of 21834 entries runs "
                                        "past the end of the content");

  {
    Database db(dir.file("docs.db"));
    EXPECT_EQ(db.one("SELECT synodict_status(" + Database::quote(missing) + ")"), file);
    EXPECT_EQ(db.one("SELECT synodict_status(" + Database::quote(damaged) + ")"), damagedReason);
    EXPECT_EQ(db.one("SELECT synodict_status(" + Database::quote(vanishing) + ")"), "ok");
    EXPECT_EQ(db.one("SELECT synodict_status(NULL) IS NULL"), "1");
    EXPECT_EQ(db.one("SELECT synodict_status(" + Database::quote(vanishing) + " || char(0))"),
              statusTextSynoDictAPI(DICT_ERR_INVALID_ARGUMENT));
    const std::string* dicts[] = {&missing, &damaged, &vanishing};
    for (int i = 0; i < 3; ++i) {
      const std::string table = "t" + std::to_string(i);
      db.exec(createTable(table, Database::quote(*dicts[i])));
      insertRows(db, table, {"big", "large"});
      EXPECT_EQ(db.matches(table, "large"), i == 2 ? "1 2" : "2") << *dicts[i];
    }
  }
  EXPECT_EQ(logged("\"" + missing + "\" not used: " + file), 1u);
  EXPECT_EQ(logged("\"" + damaged + "\""), 1u);
  EXPECT_EQ(logged("\"" + vanishing + "\""), 0u);

  ASSERT_EQ(std::remove(vanishing.c_str()), 0);
  Database db(dir.file("docs.db"));
  for (const char* table : {"t0", "t1", "t2"}) {
    EXPECT_EQ(db.matches(table, "large"), "2") << table;
    db.integrityCheck(table);
    db.exec(std::string("DROP TABLE ") + table);
  }
  EXPECT_EQ(logged("\"" + vanishing + "\" not used: " + file), 1u);
}

// A table whose schema nests synodict can be neither opened nor dropped. Its
// index holds the innermost tokenizer's words, since synonyms go to
// queries only, so taking the inner levels out of its schema, as
// synodict-fts5(3) says, gives the table back whole.
TEST(Fts5Tokenizer, NestedTableIsRestoredByItsSchema) {
  ScratchDir dir;
  const std::string dict = dir.file("words.dict");
  ASSERT_EQ(buildDictionary("large/big\n", dict, Build::kPlain), DICT_OK);
  const std::string path = dir.file("docs.db");
  // How one level, and two, stand in the schema's text.
  const std::string once = "synodict ''" + dict + "''";
  const std::string twice = once + " " + once;
  const auto rewrite = [&](const std::string& from, const std::string& to) {
    Database db(path);
    db.exec("PRAGMA writable_schema = ON");
    db.exec("UPDATE sqlite_schema SET sql = replace(sql, " + Database::quote(from) + ", " +
            Database::quote(to) + ") WHERE name = 'docs'");
  };
  {
    Database db(path);
    db.exec(createTable("docs", Database::quote(dict)));
    insertRows(db, "docs", {"big", "small"});
  }
  rewrite(once, twice);
  {
    Database db(path);
    EXPECT_EQ(db.run("SELECT * FROM docs WHERE docs MATCH 'large'"),
              "error in tokenizer constructor");
    EXPECT_EQ(db.run("DROP TABLE docs"), "error in tokenizer constructor");
  }
  rewrite(twice, once);
  Database db(path);
  EXPECT_EQ(db.matches("docs", "large"), "1");
  db.integrityCheck("docs");
  db.exec("DROP TABLE docs");
}

// No build records such a name, but the trailer's name lies outside the
// hash, so a crafted file can hold any bytes there.
TEST(Fts5Tokenizer, ControlBytesOfARecordedEncodingAreEscapedInTheReason) {
  ScratchDir dir;
  const std::string dict = dir.file("crafted.dict");
  ASSERT_EQ(buildDictionary("large/big\n", dict, Build::kGbk), DICT_OK);
  std::string bytes;
  {
    std::ifstream in(dict, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::size_t kTrailerBytes = 36;
  ASSERT_GT(bytes.size(), kTrailerBytes);
  bytes.replace(bytes.size() - kTrailerBytes, 16, std::string("\x1b[31mX\x07\0\0\0\0\0\0\0\0", 16));
  writeFile(dict, bytes);
  Database db;
  EXPECT_EQ(db.one("SELECT synodict_status(" + Database::quote(dict) + ")"),
            "its encoding \"\\x1B[31mX\\x07\" is not known to iconv");
}

// A database's schema names the dictionary and the arguments, and SQLite's
// log goes to a terminal in the shell: what the schema says is logged with
// its control bytes and backslashes as \xNN.
TEST(Fts5Tokenizer, ControlBytesOfTheSchemaAreEscapedInTheLog) {
  ScratchDir dir;
  const std::string title = "\x1b]0;x\x07";
  const std::string dict = dir.file("d" + title + ".dict");
  const std::string shown = dir.file("d\\x1B]0;x\\x07.dict");
  const struct {
    std::string arguments;
    std::string reason;
  } cases[] = {
      {Database::quote(dict), "\"" + shown + "\" not used"},
      {Database::quote(dict) + " check_interval_ms '" + title + "'", "not \"\\x1B]0;x\\x07\""},
      {Database::quote(dict) + " '" + title + "'", "no tokenizer named \"\\x1B]0;x\\x07\""},
  };
  Database db;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const std::size_t before = logged(c.reason);
    db.run(createTable("docs", c.arguments));
    db.run("DROP TABLE IF EXISTS docs");
    EXPECT_EQ(logged(c.reason), before + 1);
  }
  // SQLite's own lines quote the statement; this module's quote nothing raw.
  std::lock_guard<std::mutex> lock(log_mutex);
  for (const std::string& line : log_lines) {
    if (line.find("synodict: ") != std::string::npos) {
      EXPECT_EQ(line.find('\x1b'), std::string::npos) << "a log line of ours holds a raw escape";
    }
  }
}

// FTS5 gives every failed constructor the message "error in tokenizer
// constructor"; the reason is in SQLite's log.
TEST(Fts5Tokenizer, BadArgumentsFailTableCreation) {
  ScratchDir dir;
  const std::string dict = Database::quote(dir.file("any.dict"));
  const struct {
    std::string arguments;
    const char* reason;
  } cases[] = {
      {"", "names no dictionary: write tokenize = \"synodict 'words.dict'\""},
      {dict + " nosuchtokenizer", "no tokenizer named \"nosuchtokenizer\" to wrap"},
      {dict + " check_interval_ms soon", "a whole number of milliseconds, not \"soon\""},
      {dict + " check_interval_ms", "check_interval_ms needs a number of milliseconds"},
      {dict + " unicode61 remove_diacritics 7", "\"unicode61\", refused its arguments"},
  };
  Database db;
  for (const auto& c : cases) {
    const std::size_t before = logged(c.reason);
    EXPECT_EQ(db.run(createTable("docs", c.arguments)), "error in tokenizer constructor")
        << c.arguments;
    EXPECT_EQ(logged(c.reason), before + 1) << c.arguments;
  }
  // A path of more than letters, digits and "_" is quoted inside the
  // directive; SQLite refuses the directive before the tokenizer sees it.
  EXPECT_EQ(db.run("CREATE VIRTUAL TABLE docs USING fts5(body, tokenize = 'synodict any.dict')"),
            "parse error in tokenize directive");
}

// A synodict inside another would open the dictionary once more at every
// level for each of the two instances a level makes of what it wraps, and
// expand every synonym again.
TEST(Fts5Tokenizer, SynodictInsideAnotherIsRefused) {
  ScratchDir dir;
  const std::string dict = dir.file("words.dict");
  ASSERT_EQ(buildDictionary("large/big\n", dict, Build::kPlain), DICT_OK);
  const std::string quoted = Database::quote(dict);
  const std::string reason = "cannot wrap another synodict tokenizer";
  Database db;
  for (const std::string& arguments : {
           quoted + " synodict " + quoted,
           quoted + " synodict " + quoted + " synodict " + quoted + " unicode61",
           quoted + " porter synodict " + quoted,
           quoted + " check_interval_ms 10 synodict " + quoted + " porter",
       }) {
    const std::size_t before = logged(reason);
    EXPECT_EQ(db.run(createTable("nested", arguments)), "error in tokenizer constructor")
        << arguments;
    EXPECT_EQ(logged(reason), before + 1) << arguments;
  }
  // A refusal leaves nothing behind: one level still works.
  db.exec(createTable("docs", quoted + " ascii"));
  insertRows(db, "docs", {"big", "small"});
  EXPECT_EQ(db.matches("docs", "large"), "1");
}

}  // namespace
}  // namespace synodict_fts5_test
