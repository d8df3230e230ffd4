// fts5_bench.cc: what the synodict tokenizer adds to each query token over
// the unicode61 tokenizer it wraps. Both are driven through FTS5's own
// tokenizer interface, so the figure leaves out the query's execution.
//
//   synodict_fts5_bench [--benchmark_filter=...]
//
// The dictionary: 20,000 groups of four to six generated lowercase words.
// A query string holds 1 or 16 words; "present" words are in the
// dictionary (each has three to five synonyms), "absent" ones are not.
// "capital" words start with a capital letter, so the text a token spans
// differs from the token and is looked up (and not found) before it.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "synodict_ext.h"

namespace {

constexpr int kGroups = 20000;
constexpr int kQueryWords = 4096;

std::string randomWord(std::mt19937& random) {
  std::uniform_int_distribution<int> length(4, 10);
  std::uniform_int_distribution<int> letter('a', 'z');
  std::string word;
  for (int i = length(random); i > 0; --i) word += static_cast<char>(letter(random));
  return word;
}

class Fixture {
 public:
  Fixture() {
    char pattern[] = "/tmp/synodict_fts5_bench_XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = pattern;
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> size(4, 6);
    std::ofstream source(dir_ + "/words.txt");
    for (int group = 0; group < kGroups; ++group) {
      std::string line;
      for (int i = size(random); i > 0; --i) {
        const std::string word = randomWord(random);
        if (i == 1) present_.push_back(word);
        line += (line.empty() ? "" : "/") + word;
      }
      source << line << '\n';
    }
    source.close();
    // Generated words of ten letters and more than the dictionary's
    // lengths never collide with it.
    for (int i = 0; i < kQueryWords; ++i) absent_.push_back(randomWord(random) + "qqqqqqqqqq");
    const std::string dict = dir_ + "/words.dict";
    SynoDictBuildOptions options = {};
    options.size = sizeof options;
    options.encoding = SYNODICT_UTF8;
    options.encodingName = "UTF-8";
    if (buildSynoDictAPI((dir_ + "/words.txt").c_str(), dict.c_str(), &options, nullptr) !=
        DICT_OK) {
      std::uint16_t lines = 0;
      if (createSynoDictAPI((dir_ + "/words.txt").c_str(), dict.c_str(), &lines) != DICT_OK) {
        throw std::runtime_error("build");
      }
    }

    if (sqlite3_open(":memory:", &db_) != SQLITE_OK) throw std::runtime_error("open");
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, nullptr);
    if (sqlite3_load_extension(db_, SYNODICT_FTS5_EXTENSION, nullptr, nullptr) != SQLITE_OK) {
      throw std::runtime_error("load");
    }
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db_, "SELECT fts5(?1)", -1, &statement, nullptr);
    sqlite3_bind_pointer(statement, 1, &fts5_, "fts5_api_ptr", nullptr);
    sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (fts5_ == nullptr) throw std::runtime_error("fts5");
    plain_ = create("unicode61", {});
    synodict_ = create("synodict", {dict.c_str()});
  }
  ~Fixture() {
    plain_.methods.xDelete(plain_.instance);
    synodict_.methods.xDelete(synodict_.instance);
    sqlite3_close(db_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  struct Instance {
    fts5_tokenizer methods;
    Fts5Tokenizer* instance;
  };

  // Query strings of `words` words each, from the chosen list.
  std::vector<std::string> queries(bool present, int words, bool capital) const {
    const std::vector<std::string>& from = present ? present_ : absent_;
    std::vector<std::string> out;
    for (int i = 0; i + words <= kQueryWords; i += words) {
      std::string query;
      for (int j = 0; j < words; ++j) {
        std::string word = from[i + j];
        if (capital) word[0] = static_cast<char>(word[0] - 'a' + 'A');
        query += (j ? " " : "") + word;
      }
      out.push_back(query);
    }
    return out;
  }

  Instance plain_;
  Instance synodict_;

 private:
  Instance create(const char* name, std::vector<const char*> arguments) {
    Instance instance;
    void* context = nullptr;
    if (fts5_->xFindTokenizer(fts5_, name, &context, &instance.methods) != SQLITE_OK ||
        instance.methods.xCreate(context, arguments.data(), static_cast<int>(arguments.size()),
                                 &instance.instance) != SQLITE_OK) {
      throw std::runtime_error(name);
    }
    return instance;
  }

  std::string dir_;
  sqlite3* db_ = nullptr;
  fts5_api* fts5_ = nullptr;
  std::vector<std::string> present_;
  std::vector<std::string> absent_;
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

struct Counts {
  std::int64_t tokens = 0;
  std::int64_t colocated = 0;
};

int count(void* context, int flags, const char*, int, int, int) {
  auto* counts = static_cast<Counts*>(context);
  ++(flags & FTS5_TOKEN_COLOCATED ? counts->colocated : counts->tokens);
  return SQLITE_OK;
}

// range(0): 1 for the synodict tokenizer, 0 for unicode61 alone;
// range(1): 1 for present words; range(2): words per query string;
// range(3): 1 for capitalised words.
void BM_QueryTokens(benchmark::State& state) {
  Fixture& f = fixture();
  const Fixture::Instance& tokenizer = state.range(0) ? f.synodict_ : f.plain_;
  const std::vector<std::string> queries =
      f.queries(state.range(1) != 0, static_cast<int>(state.range(2)), state.range(3) != 0);
  Counts counts;
  std::size_t next = 0;
  for (auto _ : state) {
    const std::string& query = queries[next];
    next = next + 1 == queries.size() ? 0 : next + 1;
    tokenizer.methods.xTokenize(tokenizer.instance, &counts, FTS5_TOKENIZE_QUERY, query.data(),
                                static_cast<int>(query.size()), count);
  }
  state.SetItemsProcessed(counts.tokens);
  state.counters["time_per_token"] =
      benchmark::Counter(static_cast<double>(counts.tokens),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["synonyms_per_token"] =
      counts.tokens ? static_cast<double>(counts.colocated) / counts.tokens : 0;
}

void queryArguments(benchmark::internal::Benchmark* b) {
  b->ArgNames({"synodict", "present", "words", "capital"});
  for (int words : {1, 16}) {
    for (int present : {1, 0}) {
      for (int capital : {0, 1}) {
        for (int synodict : {0, 1}) b->Args({synodict, present, words, capital});
      }
    }
  }
}
BENCHMARK(BM_QueryTokens)->Apply(queryArguments);

}  // namespace

BENCHMARK_MAIN();
