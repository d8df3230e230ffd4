// fts5_memory_bench.cc: what each connection to a database costs the
// process when its search table expands query words with the synodict
// tokenizer. Every connection to the table makes a tokenizer of its own,
// which opens the dictionary; a dictionary built with the stored answer
// index is mapped, so that all of them share one copy of it.
//
// BM_ConnectionMemory opens 20 connections in this process, runs one MATCH
// query in each, and reports the KiB of anonymous memory and page tables
// (bench/process_memory.h) the first added (with the extension's loading)
// and each further one. table 0 is a table with unicode61 alone, SQLite's
// own cost of a connection; 1 the synodict tokenizer over a dictionary
// with the index; 2 over the same groups built without it.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "corpus.h"
#include "process_memory.h"
#include "synodict_ext.h"

namespace {

constexpr int kConnections = 20;
constexpr int kMemoryGroups = 100000;
const char* const kTables[] = {"plain", "indexed", "copied"};

class MemoryFixture {
 public:
  MemoryFixture() {
    std::mt19937 random(54321);
    std::uniform_int_distribution<int> size(4, 6);
    std::uniform_int_distribution<int> length(4, 10);
    std::uniform_int_distribution<int> letter('a', 'z');
    std::ofstream source(dir_ + "/words.txt");
    for (int group = 0; group < kMemoryGroups; ++group) {
      std::string line;
      for (int i = size(random); i > 0; --i) {
        std::string word;
        for (int n = length(random); n > 0; --n) word += static_cast<char>(letter(random));
        if (group % 100 == 0 && i == 1) words_.push_back(word);
        line += (line.empty() ? "" : "/") + word;
      }
      source << line << '\n';
    }
    source.close();
    for (const bool indexed : {true, false}) {
      const std::string dict = dir_ + (indexed ? "/indexed.dict" : "/copied.dict");
      SynoDictBuildOptions options = {};
      options.size = sizeof options;
      options.encoding = SYNODICT_UTF8;
      options.encodingName = "UTF-8";
      options.flags = SYNODICT_BUILD_EXTENDED_LIMITS | (indexed ? 0u : SYNODICT_BUILD_NO_INDEX);
      SynoDictBuildReport report = {};
      report.size = sizeof report;
      if (buildSynoDictAPI((dir_ + "/words.txt").c_str(), dict.c_str(), &options, &report) !=
          DICT_OK) {
        throw std::runtime_error(std::string("build: ") + report.message);
      }
      bytes_[indexed ? 1 : 2] = report.bytes;
    }
    path_ = dir_ + "/docs.db";
    sqlite3* db = connect();
    std::string sql;
    for (const char* table : kTables) {
      const std::string tokenizer = std::string(table) == "plain"
                                        ? "unicode61"
                                        : "synodict ''" + dir_ + "/" + table + ".dict'' unicode61";
      sql += std::string("CREATE VIRTUAL TABLE ") + table + " USING fts5(body, tokenize = '" +
             tokenizer + "');";
      sql +=
          std::string("INSERT INTO ") + table + " VALUES ('" + words_[0] + " " + words_[1] + "');";
    }
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string reason = error != nullptr ? error : "?";
      sqlite3_free(error);
      sqlite3_close(db);
      throw std::runtime_error("schema: " + reason);
    }
    sqlite3_close(db);
  }

  // A connection to the database with the extension loaded, or null.
  sqlite3* connect() const {
    sqlite3* db = nullptr;
    if (sqlite3_open(path_.c_str(), &db) != SQLITE_OK) {
      sqlite3_close(db);
      return nullptr;
    }
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, nullptr);
    if (sqlite3_load_extension(db, SYNODICT_FTS5_EXTENSION, nullptr, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      return nullptr;
    }
    return db;
  }

  // One MATCH query on `table`: its tokenizer made, the dictionary opened
  // and looked in. True when it ran and found the row.
  bool query(sqlite3* db, const char* table) const {
    const std::string sql = std::string("SELECT count(*) FROM ") + table + " WHERE " + table +
                            " MATCH '" + words_[0] + "'";
    sqlite3_stmt* statement = nullptr;
    bool found = sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
                 sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_int(statement, 0) == 1;
    sqlite3_finalize(statement);
    return found;
  }

  std::uint64_t bytes(int table) const { return bytes_[table]; }

 private:
  // Removed with what it holds, also when the constructor fails.
  synodict::bench::ScratchDirectory scratch_{"synodict_fts5_memory"};
  const std::string dir_ = scratch_.path();
  std::string path_;
  std::vector<std::string> words_;
  std::uint64_t bytes_[3] = {0, 0, 0};
};

MemoryFixture& memoryFixture() {
  static MemoryFixture instance;
  return instance;
}

// KiB this process added with the first connection (which loads the
// extension) and with each further one, up to `kConnections`, each
// querying `table`; false when something failed. Its free heap goes back
// to the system first, so that what the connections allocate shows.
bool connectionMemory(const MemoryFixture& f, const char* table, long* first, double* further) {
  ::malloc_trim(0);
  synodict::bench::ProcessMemory before, one, all;
  std::vector<sqlite3*> held;
  bool ok = synodict::bench::readProcessMemory(before);
  for (int i = 0; ok && i < kConnections; ++i) {
    sqlite3* db = f.connect();
    ok = db != nullptr && f.query(db, table);
    if (db != nullptr) held.push_back(db);
    if (ok && i == 0) ok = synodict::bench::readProcessMemory(one);
  }
  ok = ok && synodict::bench::readProcessMemory(all);
  for (sqlite3* db : held) sqlite3_close(db);
  *first = one.own() - before.own();
  *further = static_cast<double>(all.own() - one.own()) / (kConnections - 1);
  return ok;
}

void BM_ConnectionMemory(benchmark::State& state) {
  const int table = static_cast<int>(state.range(0));
  MemoryFixture* f = nullptr;
  try {
    f = &memoryFixture();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  long first = 0;
  double further = 0;
  bool ok = true;
  for (auto _ : state) ok = connectionMemory(*f, kTables[table], &first, &further) && ok;
  if (!ok) {
    state.SkipWithError("a connection or its query failed");
    return;
  }
  state.counters["first_kib"] = static_cast<double>(first);
  state.counters["per_connection_kib"] = further;
  state.counters["connections"] = kConnections;
  state.counters["dict_bytes"] = static_cast<double>(f->bytes(table));
}
BENCHMARK(BM_ConnectionMemory)
    ->ArgName("table")
    ->DenseRange(0, 2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
