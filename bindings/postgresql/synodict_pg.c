/* synodict_pg.c: the PostgreSQL text-search dictionary template "synodict".
 *
 * A dictionary of this template answers a word with its synonyms from a
 * synodict dictionary file in the server's tsearch_data directory, each
 * synonym its own variant (TSLexeme.nvariant), so that to_tsquery ORs them.
 * Each backend holds the file open through the companion's reader handle,
 * closed when the dictionary's memory context is reset (ALTER, a cache
 * reload) and at the end of a transaction that invalidated text-search
 * dictionaries (DROP), and checks at most once per synodict.check_interval
 * whether the file was replaced.
 */
/* clang-format off: postgres.h comes before every other header */
#include "postgres.h"
/* clang-format on */

#include <time.h>

#include "access/xact.h"
#include "catalog/namespace.h"
#include "commands/defrem.h"
#include "common/hashfn.h"
#include "fmgr.h"
#include "mb/pg_wchar.h"
#include "miscadmin.h"
#include "synodict_ext.h"
#include "tsearch/ts_cache.h"
#include "tsearch/ts_locale.h"
#include "tsearch/ts_public.h"
#include "utils/builtins.h"
#include "utils/guc.h"
#include "utils/inval.h"
#include "utils/memutils.h"
#include "utils/regproc.h"
#include "utils/syscache.h"

PG_MODULE_MAGIC;

PG_FUNCTION_INFO_V1(synodict_init);
PG_FUNCTION_INFO_V1(synodict_lexize);
PG_FUNCTION_INFO_V1(synodict_status);

void _PG_init(void);

/* How often (milliseconds) a backend asks whether a dictionary file was
 * replaced; 0 asks at every word. */
static int check_interval_ms = 1000;

typedef struct SynodictDict {
  struct SynodictDict *prev, *next; /* in open_dicts */
  char *name;                       /* the SYNONYMS option, for messages */
  char *path;                       /* in tsearch_data */
  Oid subdict;                      /* InvalidOid: no DICTIONARY */
  bool keep_original;
  bool every_line;
  bool mapped;            /* MAPPED: the file's pages shared, never truncated */
  int max_synonyms;       /* 0: no cap */
  SynoDict *handle;       /* NULL: words pass through */
  int64 checked_ms;       /* when the file was last asked about */
  bool reopen;            /* closed by an invalidation: open at the next word */
  uint64 generation;      /* inval_generation when the handle was opened */
  uint64 subdict_checked; /* inval_generation when the subdictionary was seen */
  bool subdict_missing;   /* dropped under it: words pass on */
  /* The dictionary's encoding against the server's. */
  bool ascii_only; /* it records none: only ASCII words in and out */
  int encoding;    /* PG_* of the dictionary when converted, else -1 */
  Oid to_dict;     /* conversion procedures, when converted */
  Oid from_dict;
  /* "" when the handle is the file the path names, else why not. */
  char status[SYNODICT_MESSAGE_BYTES + 128];
  char warned[SYNODICT_MESSAGE_BYTES + 128]; /* the status last logged */
  MemoryContextCallback reset;
} SynodictDict;

/* This backend's dictionaries with a handle that an invalidation may
 * leave behind (a dropped dictionary's context is never reset), and the
 * count of text-search dictionary invalidations it has seen. The
 * dictionary cache reinitialises every entry after one, so a handle
 * opened before the last is either replaced at its next use or orphaned. */
static SynodictDict *open_dicts = NULL;
static uint64 inval_generation = 0;
static bool dicts_invalidated = false;

static int64 now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return (int64)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static void close_handle(SynodictDict *d) {
  closeSynoDictAPI(d->handle);
  d->handle = NULL;
}

static void reset_callback(void *arg) {
  SynodictDict *d = (SynodictDict *)arg;
  close_handle(d);
  if (d->prev != NULL) d->prev->next = d->next;
  if (d->next != NULL) d->next->prev = d->prev;
  if (open_dicts == d) open_dicts = d->next;
}

static void invalidation_callback(Datum arg, int cacheid, uint32 hashvalue) {
  (void)arg;
  (void)cacheid;
  (void)hashvalue;
  inval_generation++;
  dicts_invalidated = true;
}

/* At the end of a transaction no word is being looked up: the handles
 * opened before the last invalidation are closed, and reopened if used. */
static void xact_callback(XactEvent event, void *arg) {
  (void)arg;
  if (!dicts_invalidated ||
      (event != XACT_EVENT_COMMIT && event != XACT_EVENT_ABORT &&
       event != XACT_EVENT_PARALLEL_COMMIT && event != XACT_EVENT_PARALLEL_ABORT)) {
    return;
  }
  dicts_invalidated = false;
  for (SynodictDict *d = open_dicts; d != NULL; d = d->next) {
    if (d->handle != NULL && d->generation != inval_generation) {
      close_handle(d);
      d->reopen = true;
    }
  }
}

void _PG_init(void) {
  DefineCustomIntVariable(
      "synodict.check_interval",
      "How often a backend checks whether a synodict dictionary file was replaced.",
      "0 checks at every word.", &check_interval_ms, 1000, 0, INT_MAX, PGC_USERSET, GUC_UNIT_MS,
      NULL, NULL, NULL);
  MarkGUCPrefixReserved("synodict");
  /* The dictionary cache reloads on both. */
  CacheRegisterSyscacheCallback(TSDICTOID, invalidation_callback, (Datum)0);
  CacheRegisterSyscacheCallback(TSTEMPLATEOID, invalidation_callback, (Datum)0);
  RegisterXactCallback(xact_callback, NULL);
}

/* What the open's diagnostic line says after the path it names. */
static const char *detail_of(const char *message, const char *path) {
  const char *named = strstr(message, path);
  const char *at = strstr(named == NULL ? message : named + strlen(path), " error: ");
  return at == NULL ? message : at + 8;
}

/* A file's encoding name as printable ASCII, any other byte as \xNN, into
 * out[4 * SYNODICT_ENCODING_NAME_BYTES + 1]. */
static const char *shown_name(const char *name, char *out) {
  static const char digits[] = "0123456789ABCDEF";
  char *o = out;
  for (int i = 0; name[i] != '\0' && i < SYNODICT_ENCODING_NAME_BYTES; i++) {
    const unsigned char c = (unsigned char)name[i];
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      *o++ = (char)c;
    } else {
      *o++ = '\\';
      *o++ = 'x';
      *o++ = digits[c >> 4];
      *o++ = digits[c & 0xF];
    }
  }
  *o = '\0';
  return out;
}

/* Opens the file into d->handle, or says why not in d->status: the old
 * handle is closed only once the new one and its encoding's conversions
 * are found, so that a replacement that cannot be used leaves it in use. */
static bool open_dictionary(SynodictDict *d) {
  char message[SYNODICT_MESSAGE_BYTES];
  SynoDictOpenOptions options;
  SynoDict *handle = NULL;
  const char *name;
  uint16_t status;
  int encoding = -1;
  Oid to_dict = InvalidOid, from_dict = InvalidOid;

  memset(&options, 0, sizeof options);
  options.size = sizeof options;
  options.message = message;
  options.messageCapacity = sizeof message;
  message[0] = '\0';
#ifdef SYNODICT_OPEN_EVERY_LINE
  if (d->every_line) options.flags |= SYNODICT_OPEN_EVERY_LINE;
#endif
#ifdef SYNODICT_OPEN_COPY
  /* A file truncated under a mapping faults the backend that reads past
   * its end, and the postmaster then ends every connection: a backend maps
   * only when told. */
  if (!d->mapped) options.flags |= SYNODICT_OPEN_COPY;
#endif
  status = openWithOptionsSynoDictAPI(d->path, &options, &handle);
  if (status != DICT_OK) {
    const char *detail = detail_of(message, d->path);
    snprintf(d->status, sizeof d->status, "%s%s%s", statusTextSynoDictAPI(status),
             *detail == '\0' ? "" : ": ", detail);
    return false;
  }
  name = encodingSynoDictAPI(handle);
  if (*name != '\0') {
    encoding = pg_char_to_encoding(name);
    if (encoding < 0) {
      char shown[4 * SYNODICT_ENCODING_NAME_BYTES + 1];
      snprintf(d->status, sizeof d->status,
               "the dictionary's encoding \"%s\" is not one PostgreSQL knows",
               shown_name(name, shown));
      closeSynoDictAPI(handle);
      return false;
    }
    if (encoding == GetDatabaseEncoding() || GetDatabaseEncoding() == PG_SQL_ASCII) {
      encoding = -1;
    } else {
      to_dict = FindDefaultConversionProc(GetDatabaseEncoding(), encoding);
      from_dict = FindDefaultConversionProc(encoding, GetDatabaseEncoding());
      if (!OidIsValid(to_dict) || !OidIsValid(from_dict)) {
        snprintf(d->status, sizeof d->status,
                 "PostgreSQL has no conversion between the dictionary's encoding \"%s\" and the "
                 "database's \"%s\"",
                 pg_encoding_to_char(encoding), GetDatabaseEncodingName());
        closeSynoDictAPI(handle);
        return false;
      }
    }
  }
  close_handle(d);
  d->handle = handle;
  d->generation = inval_generation;
  d->ascii_only = *name == '\0';
  d->encoding = encoding;
  d->to_dict = to_dict;
  d->from_dict = from_dict;
  d->status[0] = '\0';
  d->warned[0] = '\0';
  return true;
}

/* Follows a replaced file: at most once per interval (at once when
 * `force`), a stale or missing handle is reopened. A replacement that
 * cannot be opened leaves the handle in use, and is logged once. */
static void refresh(SynodictDict *d, bool force) {
  const int64 now = now_ms();
  int stale = 1;
  if (!force && !d->reopen && now - d->checked_ms < check_interval_ms) return;
  d->checked_ms = now;
  if (d->handle != NULL && isStaleSynoDictAPI(d->handle, &stale) == DICT_OK && !stale) {
    d->status[0] = '\0';
    return;
  }
  d->reopen = false;
  if (open_dictionary(d) || strcmp(d->status, d->warned) == 0) return;
  strlcpy(d->warned, d->status, sizeof d->warned);
  ereport(WARNING, (errmsg("synodict dictionary \"%s\" %s: %s", d->name,
                           d->handle == NULL ? "passes words through" : "keeps the file it had",
                           d->status)));
}

static bool is_ascii(const char *s, int len) {
  for (int i = 0; i < len; i++) {
    if ((unsigned char)s[i] >= 0x80) return false;
  }
  return true;
}

/* The longest word in the server's encoding that may convert to a word
 * of the dictionary (a character takes at most 4 bytes in either), and
 * the bytes that hold it converted. */
#define QUERY_INPUT_BYTES (4 * MAX_WORD_BYTES)
#define QUERY_BYTES (QUERY_INPUT_BYTES * MAX_CONVERSION_GROWTH + 1)

/* `in` (server encoding) in the dictionary's encoding into
 * out[QUERY_BYTES], NUL-terminated; false when a character has no place
 * there or it is longer than any word of the dictionary. */
static bool to_dictionary(SynodictDict *d, const char *in, int len, char *out) {
  if (len > QUERY_INPUT_BYTES || (d->ascii_only && !is_ascii(in, len))) return false;
  if (d->encoding < 0) {
    if (len > MAX_WORD_BYTES) return false;
    memcpy(out, in, len);
    out[len] = '\0';
    return true;
  }
  return pg_do_encoding_conversion_buf(d->to_dict, GetDatabaseEncoding(), d->encoding,
                                       (unsigned char *)in, len, (unsigned char *)out, QUERY_BYTES,
                                       true) == len &&
         strlen(out) <= MAX_WORD_BYTES;
}

static char *from_dictionary(SynodictDict *d, const char *in, int len) {
  char *out;
  if (d->ascii_only) return is_ascii(in, len) ? pnstrdup(in, len) : NULL;
  if (d->encoding < 0) return pnstrdup(in, len);
  out = palloc((Size)len * MAX_CONVERSION_GROWTH + 1);
  if (pg_do_encoding_conversion_buf(d->from_dict, d->encoding, GetDatabaseEncoding(),
                                    (unsigned char *)in, len, (unsigned char *)out,
                                    len * MAX_CONVERSION_GROWTH + 1, true) != len) {
    pfree(out);
    return NULL;
  }
  return out;
}

static bool may_lower(const char *s, int len) {
  for (int i = 0; i < len; i++) {
    const unsigned char c = (unsigned char)s[i];
    if (c >= 0x80 || (c >= 'A' && c <= 'Z')) return true;
  }
  return false;
}

static bool bare_name(const char *s) {
  return *s != '\0' && strspn(s, "abcdefghijklmnopqrstuvwxyz0123456789_") == strlen(s);
}

Datum synodict_init(PG_FUNCTION_ARGS) {
  List *options = (List *)PG_GETARG_POINTER(0);
  SynodictDict *d = palloc0(sizeof(SynodictDict));
  const char *synonyms = NULL;
  const char *subdict = NULL;
  /* Called from the dictionary cache (a context of its own under
   * CacheMemoryContext) at first use in a backend; otherwise by CREATE or
   * ALTER, which a file that cannot be used fails. */
  const bool in_use = CurrentMemoryContext->parent == CacheMemoryContext;
  ListCell *l;

  d->keep_original = true;
  d->encoding = -1;
  foreach (l, options) {
    DefElem *option = (DefElem *)lfirst(l);
    if (pg_strcasecmp(option->defname, "synonyms") == 0) {
      synonyms = defGetString(option);
    } else if (pg_strcasecmp(option->defname, "dictionary") == 0) {
      subdict = defGetString(option);
    } else if (pg_strcasecmp(option->defname, "keeporig") == 0) {
      d->keep_original = defGetBoolean(option);
    } else if (pg_strcasecmp(option->defname, "maxsynonyms") == 0) {
      d->max_synonyms = defGetInt32(option);
      if (d->max_synonyms < 0) {
        ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE),
                        errmsg("MAXSYNONYMS must be 0 (no cap) or more")));
      }
    } else if (pg_strcasecmp(option->defname, "everyline") == 0) {
      d->every_line = defGetBoolean(option);
#ifndef SYNODICT_OPEN_EVERY_LINE
      if (d->every_line) {
        ereport(ERROR, (errcode(ERRCODE_FEATURE_NOT_SUPPORTED),
                        errmsg("EVERYLINE needs a libsynodict-ext with every-line answers")));
      }
#endif
    } else if (pg_strcasecmp(option->defname, "mapped") == 0) {
      d->mapped = defGetBoolean(option);
    } else {
      ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE),
                      errmsg("unrecognized synodict parameter: \"%s\"", option->defname)));
    }
  }
  if (synonyms == NULL) {
    ereport(ERROR,
            (errcode(ERRCODE_INVALID_PARAMETER_VALUE), errmsg("missing SYNONYMS parameter")));
  }
  if (!bare_name(synonyms)) {
    ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE),
                    errmsg("SYNONYMS must be a bare name of a-z, 0-9 and _: \"%s\"", synonyms),
                    errhint("The file is tsearch_data/NAME.synodict in the server's share "
                            "directory.")));
  }
  d->name = pstrdup(synonyms);
  d->path = get_tsearch_config_filename(synonyms, "synodict");
  /* A subdictionary dropped under a dictionary in use passes words on. */
  if (subdict != NULL) {
    d->subdict = get_ts_dict_oid(stringToQualifiedNameList(subdict), in_use);
    d->subdict_missing = !OidIsValid(d->subdict);
    d->subdict_checked = inval_generation;
  }

  d->next = open_dicts;
  if (open_dicts != NULL) open_dicts->prev = d;
  open_dicts = d;
  d->reset.func = reset_callback;
  d->reset.arg = d;
  MemoryContextRegisterResetCallback(CurrentMemoryContext, &d->reset);

  d->checked_ms = now_ms();
  if (d->subdict_missing) {
    snprintf(d->status, sizeof d->status, "its DICTIONARY \"%s\" does not exist", subdict);
    strlcpy(d->warned, d->status, sizeof d->warned);
    ereport(WARNING,
            (errmsg("synodict dictionary \"%s\" passes words through: %s", synonyms, d->status)));
  } else if (!open_dictionary(d)) {
    if (!in_use) {
      ereport(ERROR,
              (errcode(ERRCODE_CONFIG_FILE_ERROR),
               errmsg("synodict dictionary \"%s\" cannot be used: %s", synonyms, d->status)));
    }
    strlcpy(d->warned, d->status, sizeof d->warned);
    ereport(WARNING,
            (errmsg("synodict dictionary \"%s\" passes words through: %s", synonyms, d->status)));
  }
  PG_RETURN_POINTER(d);
}

/* The lexemes being made: nvariant counts up, one per alternative. An
 * alternative of one lexeme that an earlier one already is adds nothing
 * (two synonyms that stem alike); one of several lexemes (a compound a
 * subdictionary splits) stays whole, since dropping a part of it would
 * widen what it matches. The single lexemes are compared one by one while
 * they are few, then through a hash set (open addressing, a power of two
 * of slots, -1 empty). */
#define LINEAR_SINGLES 8

typedef struct Lexemes {
  TSLexeme *items;
  int count;
  int capacity;
  uint16 variant;
  int singles;                /* single-lexeme alternatives kept */
  int linear[LINEAR_SINGLES]; /* their items while they are few */
  size_t linear_length[LINEAR_SINGLES];
  int *seen; /* then the hash set, else NULL */
  int seen_mask;
} Lexemes;

static void init_lexemes(Lexemes *out) {
  memset(out, 0, sizeof *out);
  out->capacity = 16;
  out->items = palloc(sizeof(TSLexeme) * out->capacity);
}

/* The slot of `lexeme` in `seen`: its item there, or the empty slot it
 * would take. */
static int *seen_slot(Lexemes *out, const char *lexeme, size_t length) {
  uint32 h = hash_bytes((const unsigned char *)lexeme, (int)length);
  for (;; h++) {
    int *slot = &out->seen[h & out->seen_mask];
    if (*slot < 0 || strcmp(out->items[*slot].lexeme, lexeme) == 0) return slot;
  }
}

/* Makes `seen` hold every single lexeme in `slots` slots. */
static void rehash(Lexemes *out, int slots) {
  out->seen =
      out->seen == NULL ? palloc(sizeof(int) * slots) : repalloc(out->seen, sizeof(int) * slots);
  memset(out->seen, 0xFF, sizeof(int) * slots);
  out->seen_mask = slots - 1;
  for (int i = 0; i < out->count; i++) {
    const bool single =
        (i == 0 || out->items[i - 1].nvariant != out->items[i].nvariant) &&
        (i + 1 == out->count || out->items[i + 1].nvariant != out->items[i].nvariant);
    if (single) {
      const char *lexeme = out->items[i].lexeme;
      *seen_slot(out, lexeme, strlen(lexeme)) = i;
    }
  }
}

static void push_lexeme(Lexemes *out, char *lexeme, uint16 flags) {
  if (out->count + 1 >= out->capacity) {
    out->capacity *= 2;
    out->items = repalloc(out->items, sizeof(TSLexeme) * out->capacity);
  }
  out->items[out->count].nvariant = out->variant;
  out->items[out->count].flags = flags;
  out->items[out->count].lexeme = lexeme;
  out->count++;
}

/* One alternative of the lexemes made[0, n). */
static void add_alternative(Lexemes *out, const TSLexeme *made, int n) {
  const char *lexeme = made[0].lexeme;
  size_t length;
  int *slot;
  out->variant++;
  if (n != 1) {
    for (int i = 0; i < n; i++) push_lexeme(out, made[i].lexeme, made[i].flags & ~TSL_FILTER);
    return;
  }
  length = strlen(lexeme);
  if (out->seen == NULL) {
    for (int i = 0; i < out->singles; i++) {
      if (out->linear_length[i] == length &&
          memcmp(out->items[out->linear[i]].lexeme, lexeme, length) == 0) {
        return;
      }
    }
    if (out->singles < LINEAR_SINGLES) {
      out->linear[out->singles] = out->count;
      out->linear_length[out->singles] = length;
      out->singles++;
      push_lexeme(out, made[0].lexeme, made[0].flags & ~TSL_FILTER);
      return;
    }
    rehash(out, 4 * LINEAR_SINGLES);
  }
  slot = seen_slot(out, lexeme, length);
  if (*slot >= 0) return;
  *slot = out->count;
  push_lexeme(out, made[0].lexeme, made[0].flags & ~TSL_FILTER);
  if (++out->singles * 2 > out->seen_mask) rehash(out, (out->seen_mask + 1) * 2);
}

/* Adds `word` (server encoding) as one alternative, or as each of the
 * variants the subdictionary makes of it. A word the subdictionary does
 * not know stands as it is; one it drops (a stop word) adds nothing. */
static void add_word(Lexemes *out, TSDictionaryCacheEntry *sub, char *word) {
  TSLexeme *made;
  TSLexeme alone;
  DictSubState state = {false, false, NULL};

  if (sub != NULL) {
    made = (TSLexeme *)DatumGetPointer(
        FunctionCall4(&sub->lexize, PointerGetDatum(sub->dictData), PointerGetDatum(word),
                      Int32GetDatum(strlen(word)), PointerGetDatum(&state)));
    if (made != NULL) {
      for (TSLexeme *m = made; m->lexeme != NULL;) {
        int n = 1;
        while (m[n].lexeme != NULL && m[n].nvariant == m->nvariant) n++;
        add_alternative(out, m, n);
        m += n;
      }
      return;
    }
  }
  memset(&alone, 0, sizeof alone);
  alone.lexeme = word;
  add_alternative(out, &alone, 1);
}

static bool same_word(const char *w, size_t length, const char *word, size_t word_length) {
  return word_length == length && memcmp(w, word, length) == 0;
}

#ifdef SYNODICT_BUILD_FOLD
/* Whether the "/"-separated `answer` holds `word` as one of its entries. */
static bool holds_word(const char *answer, size_t answer_length, const char *word, size_t length) {
  for (const char *w = answer; w < answer + answer_length;) {
    const char *end = memchr(w, '/', answer + answer_length - w);
    if (end == NULL) end = answer + answer_length;
    if ((size_t)(end - w) == length && memcmp(w, word, length) == 0) return true;
    w = end + 1;
  }
  return false;
}
#endif

Datum synodict_lexize(PG_FUNCTION_ARGS) {
  SynodictDict *d = (SynodictDict *)PG_GETARG_POINTER(0);
  char *in = (char *)PG_GETARG_POINTER(1);
  int32 len = PG_GETARG_INT32(2);
  TSDictionaryCacheEntry *sub = NULL;
  char query[QUERY_BYTES];
  char *lowered = NULL, *original, *folded = NULL;
  size_t query_length, folded_length = 0;
  char *answer;
  char buffer[SYNODICT_RESULT_BUFFER_BYTES];
  size_t answer_length;
  int found = 0;
  Lexemes out;
  int synonyms = 0;
  char *word;

  check_stack_depth();
  /* Everything that may reach the catalog (and run invalidations) comes
   * before the handle is read. */
  if (d->subdict_missing) PG_RETURN_POINTER(NULL);
  if (OidIsValid(d->subdict)) {
    /* Dropped since it was last seen, it would fail the lookup below. */
    if (d->subdict_checked != inval_generation) {
      d->subdict_checked = inval_generation;
      if (!SearchSysCacheExists1(TSDICTOID, ObjectIdGetDatum(d->subdict))) {
        d->subdict_missing = true;
        snprintf(d->status, sizeof d->status, "its DICTIONARY no longer exists");
        ereport(WARNING, (errmsg("synodict dictionary \"%s\" passes words through: %s", d->name,
                                 d->status)));
        PG_RETURN_POINTER(NULL);
      }
    }
    sub = lookup_ts_dictionary_cache(d->subdict);
  }
  refresh(d, false);
  if (d->handle == NULL || len <= 0) PG_RETURN_POINTER(NULL);

  if (!to_dictionary(d, in, len, query)) PG_RETURN_POINTER(NULL);
  answer = buffer;
  for (int attempt = 0; attempt < 2 && !found; attempt++) {
    if (attempt == 1) {
      /* The word as every built-in dictionary lowers it; lowering leaves
       * lowercase ASCII as it is. */
      char *as_given;
      if (!may_lower(in, len)) break;
      as_given = pnstrdup(in, len);
      lowered = lowerstr(as_given);
      if (strcmp(lowered, as_given) == 0) break;
      if (!to_dictionary(d, lowered, strlen(lowered), query)) break;
    }
#ifdef SYNODICT_OPEN_EVERY_LINE
    {
      uint32_t count = 0;
      size_t needed = 0;
      size_t capacity = sizeof buffer;
      answer = buffer;
      for (;;) {
        found = 0;
        needed = 0;
        lookupIntoSynoDictAPI(d->handle, query, answer, capacity, &count, &needed, &found);
        if (needed <= capacity) break;
        capacity = needed;
        answer = palloc(capacity);
      }
      found = found && count > 1;
    }
#else
    {
      uint16_t count = 0;
      lookupOpenSynoDictAPI(d->handle, query, &count, buffer);
      found = count > 1;
    }
#endif
  }
  if (!found) PG_RETURN_POINTER(NULL);
  original = lowered != NULL ? lowered : pnstrdup(in, len);
  answer_length = strlen(answer);
  query_length = strlen(query);
#ifdef SYNODICT_BUILD_FOLD
  /* A folding dictionary answers with the folded word, as it stores it:
   * that form is the word itself, and the one its lexeme takes, so that
   * it meets the documents' words folded alike. */
  {
    char folded_buffer[4 * MAX_WORD_BYTES + 1];
    if (foldSynoDictAPI(query, folded_buffer, sizeof folded_buffer, &folded_length) == DICT_OK &&
        strcmp(folded_buffer, query) != 0 &&
        holds_word(answer, answer_length, folded_buffer, folded_length)) {
      folded = pstrdup(folded_buffer);
      if ((word = from_dictionary(d, folded, strlen(folded))) != NULL) original = word;
    }
  }
#endif

  init_lexemes(&out);
  if (d->keep_original) add_word(&out, sub, original);
  for (char *w = answer; w < answer + answer_length;) {
    char *end = strchr(w, '/');
    if (end == NULL) end = answer + answer_length;
    /* The query word itself, and phrases: a multi-word synonym cannot be
     * one alternative of a tsquery, whose positions join with <->. */
    if (!same_word(w, end - w, query, query_length) &&
        (folded == NULL || !same_word(w, end - w, folded, folded_length))) {
      if (memchr(w, ' ', end - w) == NULL && (word = from_dictionary(d, w, end - w)) != NULL) {
        if (d->max_synonyms > 0 && synonyms == d->max_synonyms) break;
        synonyms++;
        add_word(&out, sub, word);
      }
    }
    w = end + 1;
  }
  /* No synonym, or nothing the subdictionary kept: the word passes on,
   * where an empty answer would make it a stop word. */
  if (synonyms == 0 || out.count == 0) PG_RETURN_POINTER(NULL);
  out.items[out.count].lexeme = NULL;
  PG_RETURN_POINTER(out.items);
}

Datum synodict_status(PG_FUNCTION_ARGS) {
  Oid id = PG_GETARG_OID(0);
  TSDictionaryCacheEntry *entry = lookup_ts_dictionary_cache(id);
  SynodictDict *d;
  if (entry->lexize.fn_addr != synodict_lexize) {
    ereport(ERROR, (errcode(ERRCODE_WRONG_OBJECT_TYPE),
                    errmsg("text search dictionary %s is not of the synodict template",
                           DatumGetCString(DirectFunctionCall1(regdictionaryout, id)))));
  }
  d = (SynodictDict *)entry->dictData;
  if (!d->subdict_missing) refresh(d, true);
  PG_RETURN_TEXT_P(cstring_to_text(d->status[0] == '\0' ? "ok" : d->status));
}
