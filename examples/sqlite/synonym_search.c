/* synonym_search.c: full-text search that finds synonyms. Builds a small
 * dictionary, loads the synodict tokenizer into SQLite, indexes a few
 * lines and prints the rows each query word finds, the match marked. */
#include <sqlite3.h>
#include <stdio.h>

#include "synodict.h"

static const char *const kSynonyms = "big/large/huge\nlarge/wide\nsmall/little\n";
static const char *const kRows[] = {"the big dog barks", "a small cat", "wide open road"};

static int fail(sqlite3 *db, const char *what) {
  fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
  sqlite3_close(db);
  return 1;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s DICT WORD...\n", argv[0]);
    return 2;
  }
  /* A dictionary for search holds its words as the tokenizer gives them:
   * lowercase. */
  char source[4096];
  if (snprintf(source, sizeof source, "%s.txt", argv[1]) >= (int)sizeof source) {
    fprintf(stderr, "%s: path too long\n", argv[1]);
    return 2;
  }
  FILE *file = fopen(source, "w");
  if (file == NULL || fputs(kSynonyms, file) == EOF || fclose(file) != 0) {
    perror(source);
    return 1;
  }
  uint16_t lines = 0;
  if (createSynoDictAPI(source, argv[1], &lines) != DICT_OK) return 1;

  sqlite3 *db = NULL;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) return fail(db, "open");
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, NULL);
  char *error = NULL;
  if (sqlite3_load_extension(db, SYNODICT_FTS5_EXTENSION, NULL, &error) != SQLITE_OK) {
    fprintf(stderr, "load: %s\n", error);
    sqlite3_free(error);
    sqlite3_close(db);
    return 1;
  }

  /* The tokenizer's arguments: the dictionary, then the tokenizer it
   * wraps (unicode61 when none is named). %q doubles the quotes of both
   * levels of quoting the path sits in. */
  char *inner = sqlite3_mprintf("synodict '%q'", argv[1]);
  char *create =
      sqlite3_mprintf("CREATE VIRTUAL TABLE docs USING fts5(body, tokenize = '%q')", inner);
  int rc = inner && create ? sqlite3_exec(db, create, NULL, NULL, NULL) : SQLITE_NOMEM;
  sqlite3_free(create);
  sqlite3_free(inner);
  if (rc != SQLITE_OK) return fail(db, "create");

  sqlite3_stmt *insert = NULL;
  if (sqlite3_prepare_v2(db, "INSERT INTO docs(body) VALUES(?1)", -1, &insert, NULL) != SQLITE_OK)
    return fail(db, "insert");
  for (size_t i = 0; i < sizeof kRows / sizeof kRows[0]; ++i) {
    sqlite3_bind_text(insert, 1, kRows[i], -1, SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) return fail(db, "insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);

  sqlite3_stmt *query = NULL;
  if (sqlite3_prepare_v2(db,
                         "SELECT rowid, highlight(docs, 0, '[', ']') FROM docs"
                         " WHERE docs MATCH ?1 ORDER BY rank, rowid",
                         -1, &query, NULL) != SQLITE_OK)
    return fail(db, "query");
  for (int i = 2; i < argc; ++i) {
    sqlite3_bind_text(query, 1, argv[i], -1, SQLITE_STATIC);
    while ((rc = sqlite3_step(query)) == SQLITE_ROW) {
      printf("%s: %lld %s\n", argv[i], (long long)sqlite3_column_int64(query, 0),
             (const char *)sqlite3_column_text(query, 1));
    }
    sqlite3_reset(query);
    if (rc != SQLITE_DONE) return fail(db, "query");
  }
  sqlite3_finalize(query);
  sqlite3_close(db);
  return 0;
}
