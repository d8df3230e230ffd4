/* synodict_ext.h: the companion library, libsynodict-ext.
 *
 * Everything beyond the two calls of synodict.h: a build call with options
 * (UTF-8 sources, atomic replacement, limits past 65,535 lines, lenient
 * builds) that reports every fault of a source with its line and column; a
 * reader handle that keeps a dictionary in memory and answers from there;
 * a check of a file against every rule of the format, with a walk of it;
 * and the meaning of every status code as text.
 *
 * Conventions are those of synodict.h: caller-owned NUL-terminated paths
 * and words, DICT_* status codes, nothing thrown, and nothing written to
 * stderr: the perror-style line that createSynoDictAPI would print there
 * goes to the caller's buffer instead (the build report's `message`, the
 * open options' `message`; checkSynoDictAPI's report carries its fault),
 * for the host to show, log or drop. Every call may come from any thread.
 *
 * Hosts that build dictionaries under a file size limit (RLIMIT_FSIZE)
 * should ignore SIGXFSZ, so that a write past the limit fails with
 * DICT_ERR_WRITE instead of ending the process.
 */
#ifndef SYNODICT_EXT_H_
#define SYNODICT_EXT_H_

#include <stddef.h>
#include <stdint.h>

#include "synodict.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Status texts ---------------------------------------------------- */

/* A static one-line English meaning of `status` (the comment beside its
 * code in synodict.h), or "unknown status code" for a value no library
 * here returns. Never NULL; the string must not be freed. */
SYNODICT_EXPORT const char *statusTextSynoDictAPI(uint16_t status) SYNODICT_NOEXCEPT;

/* ---- Building -------------------------------------------------------- */

/* Byte rules of a source (SynoDictBuildOptions.encoding). */
#define SYNODICT_DOUBLE_BYTE 0u /* the rules of createSynoDictAPI */
#define SYNODICT_UTF8 1u        /* ASCII letters and digits, well-formed UTF-8 */
/* Phrases: a word is any run of well-formed UTF-8 characters but "/", CR,
 * LF, TAB and the other control characters (C0, DEL, C1), so that "ice
 * cream", "well-known" and "o'clock" are words; the spaces at either end
 * of a word are trimmed and every inner run of them becomes one space,
 * and the line records hold the words so normalised. A word longer than
 * MAX_WORD_BYTES once trimmed is a fault (SYNODICT_FAULT_WORD_TOO_LONG),
 * never cut. lookupSynoDictAPI reads such a dictionary as any other. */
#define SYNODICT_UTF8_PHRASES 2u

/* Build flags (SynoDictBuildOptions.flags), each opt-in. */
#define SYNODICT_BUILD_IN_PLACE 0x1u        /* write DICT itself, not atomically */
#define SYNODICT_BUILD_EXTENDED_LIMITS 0x2u /* any number of lines, 65,535 prefixes */
#define SYNODICT_BUILD_SKIP_BAD_LINES 0x4u  /* leave out lines with a fault */
/* Fold every stored word, postings and line records alike: NFC, then full
 * case folding, so that answers come back folded ("Paris" -> "paris",
 * U+00DF sharp s -> "ss"). Phrase rules only. A handle opened
 * on such a dictionary folds every query the same way (foldSynoDictAPI);
 * a word that folds to more than MAX_WORD_BYTES is a fault
 * (SYNODICT_FAULT_FOLDS_TOO_LONG). */
#define SYNODICT_BUILD_FOLD 0x8u
/* Never fold, where a source's format folds by default. */
#define SYNODICT_BUILD_NO_FOLD 0x10u
/* Leave out a bad word alone (a bad byte, an empty word, a phrase or a
 * folding too long), reported with its line, column and text, and keep
 * the rest of its line; a line left without a word is skipped, a blank
 * one silently. Each bad word is a fault of its own, so that a line may
 * report several. Phrase rules only. Like SYNODICT_BUILD_SKIP_BAD_LINES it
 * fails no build for a fault of a line (one too long once stored, a
 * character not in encodingName: the line is left out). */
#define SYNODICT_BUILD_SKIP_BAD_WORDS 0x20u
/* Build without the stored answer index. By default a build writes one
 * after the line records: every default answer worked out, and each word's
 * lines for the answer modes, so that openSynoDictAPI maps the file and
 * answers from it without working anything out. It costs disk (about two
 * to three times the file without it for short groups; where the answers
 * would take more than eight times the file, as with long groups, only
 * each word's lines are stored and an answer is made when asked for);
 * lookupSynoDictAPI never reads it. A file without one opens by working
 * every answer out, as createSynoDictAPI's files do. */
#define SYNODICT_BUILD_NO_INDEX 0x40u

/* Longest encoding name a dictionary's trailer records, without its NUL. */
#define SYNODICT_ENCODING_NAME_BYTES 16

/* Bytes that always hold a call's diagnostic line whole, with its NUL. */
#define SYNODICT_MESSAGE_BYTES 1024

/* Options of buildSynoDictAPI. Zero in any field means its default, so a
 * zeroed struct with `size` set builds as createSynoDictAPI does, but
 * atomically and with a trailer. */
typedef struct SynoDictBuildOptions {
  uint32_t size;     /* sizeof(SynoDictBuildOptions), set by the caller */
  uint32_t encoding; /* SYNODICT_DOUBLE_BYTE or SYNODICT_UTF8 */
  uint32_t flags;    /* SYNODICT_BUILD_* bits */
  uint32_t reserved; /* zero: a named field, not padding, so that it is checked */
  /* Recorded in the trailer ("UTF-8", "GBK", "BIG5", ...): at most
   * SYNODICT_ENCODING_NAME_BYTES bytes of printable ASCII without spaces,
   * a name iconv knows for an encoding that keeps ASCII letters, digits
   * and "/" as they are; the source's bytes are checked against it. NULL
   * or "" records none and checks nothing. */
  const char *encodingName;
  /* second version */
  /* The sources' encoding. NULL: they are in the dictionary's encoding.
   * "auto": a byte order mark (UTF-8, UTF-16 or UTF-32, LE or BE) names
   * it, else well-formed UTF-8 is UTF-8, else the source is one fault,
   * SYNODICT_FAULT_NOT_UTF8, whose text names what it looks like ("looks
   * like ISO-8859-1: convert it with --from ISO-8859-1"). Any other: a
   * name iconv knows as given or without its "-" and "_" ("utf-16-le"),
   * converted from (its byte order mark removed). Each
   * source is converted to the dictionary's encoding: encodingName, or
   * without one UTF-8, built under the UTF-8 rules (`encoding` must then
   * be zero or SYNODICT_UTF8; with a name, the rules that name takes). */
  const char *sourceEncoding;
  uint32_t format;    /* SYNODICT_FORMAT_*: what the sources are written in */
  uint32_t reserved2; /* zero */
} SynoDictBuildOptions;

/* Source formats (SynoDictBuildOptions.format). */
#define SYNODICT_FORMAT_LINES 0u  /* one group a line, words separated by "/" */
#define SYNODICT_FORMAT_MYTHES 1u /* a MyThes .dat; its first line names its encoding */
#define SYNODICT_FORMAT_SOLR 2u   /* a synonyms.txt: words separated by commas */

/* Kinds of source fault (SynoDictFault.kind). */
#define SYNODICT_FAULT_INVALID_BYTE 1      /* a byte no word may hold */
#define SYNODICT_FAULT_EMPTY_WORD 2        /* a blank line, "//", a "/" at a line end */
#define SYNODICT_FAULT_LONE_LEAD_BYTE 3    /* a double-byte lead without its trail */
#define SYNODICT_FAULT_INVALID_UTF8 4      /* an ill-formed UTF-8 sequence */
#define SYNODICT_FAULT_LINE_TOO_LONG 5     /* more than 32,767 bytes */
#define SYNODICT_FAULT_TOO_MANY_PREFIXES 6 /* the word that passes the prefix limit */
#define SYNODICT_FAULT_TOO_MANY_WORDS 7    /* the 65,536th word of one prefix */
#define SYNODICT_FAULT_TOO_MANY_LINES 8    /* line 65,536 without extended limits */
#define SYNODICT_FAULT_TOO_LARGE 9         /* the word or line that passes 4 GiB */
#define SYNODICT_FAULT_NOT_IN_ENCODING 10  /* a character encodingName does not have */
#define SYNODICT_FAULT_NOT_CONVERTIBLE 11  /* not in the source's encoding or the dictionary's */
#define SYNODICT_FAULT_BAD_ENTRY 12        /* a thesaurus entry or header that does not parse */
#define SYNODICT_FAULT_ONE_WAY_MAPPING 13  /* "a => b": no symmetric group can hold it */
#define SYNODICT_FAULT_SLASH_IN_WORD 14    /* a word of a thesaurus holding "/" */
#define SYNODICT_FAULT_WORD_TOO_LONG 15    /* a phrase of more than 100 bytes, trimmed */
#define SYNODICT_FAULT_FOLDS_TOO_LONG 16   /* a word that folds to more than 100 bytes */
#define SYNODICT_FAULT_NOT_UTF8 17         /* "auto" found no BOM and no well-formed UTF-8 */

/* What a source format made of its input, by index into the build
 * report's counts (zero where a format has no such thing). Words are
 * counted each time they occur; a word left out is counted once, under the
 * first reason that applies. */
#define SYNODICT_COUNT_ENTRIES 0           /* MyThes entries ("word|n" lines) read */
#define SYNODICT_COUNT_GROUPS 1            /* groups made: meaning lines kept, synonyms.txt lines */
#define SYNODICT_COUNT_WORDS_KEPT 2        /* words written into the groups */
#define SYNODICT_COUNT_ANTONYMS 3          /* left out: antonyms */
#define SYNODICT_COUNT_GENERIC_TERMS 4     /* left out: generic terms (hypernyms) */
#define SYNODICT_COUNT_RELATED_TERMS 5     /* left out: related and narrower terms */
#define SYNODICT_COUNT_UNKNOWN_MARKERS 6   /* kept words ending in a marker not in the table */
#define SYNODICT_COUNT_LABELS_STRIPPED 7   /* usage labels such as "(ugs.)" removed, word kept */
#define SYNODICT_COUNT_BAD_WORDS_SKIPPED 8 /* words left out alone, with their fault */
#define SYNODICT_COUNT_DUPLICATE_GROUPS 9  /* MyThes groups of an earlier group's words */
#define SYNODICT_COUNT_INDEX_BYTES 10      /* bytes of the stored answer index, 0 without */

/* One fault of a source. Frozen: a new kind of detail means a new record. */
typedef struct SynoDictFault {
  uint16_t status; /* the DICT_ERR_* a build without skipping returns for it */
  uint16_t kind;   /* SYNODICT_FAULT_* */
  uint32_t line;   /* 1-based */
  uint32_t column; /* 1-based, in characters of the byte rules */
  uint64_t offset; /* byte offset in the source */
  char text[64];   /* NUL-terminated English description */
} SynoDictFault;

/* What a build did. The caller sets `size` (sizeof what it knows) and, to
 * receive faults, `faults` and `faultCapacity`; the library writes only
 * the fields that lie within `size`: a report sized as the first version,
 * which ended at faultCount, receives no message. */
typedef struct SynoDictBuildReport {
  uint32_t size;          /* set by the caller */
  uint32_t faultCapacity; /* records `faults` can take; set by the caller */
  SynoDictFault *faults;  /* set by the caller, may be NULL */
  uint64_t sourceLines;   /* lines read, skipped ones included; a format's, of its files */
  uint64_t storedLines;   /* line records in the dictionary */
  uint64_t postings;      /* word occurrences indexed */
  uint64_t bytes;         /* size of the dictionary file */
  uint64_t faultTotal;    /* faults found (at most one per line) */
  uint32_t prefixes;      /* distinct two-byte prefixes */
  uint32_t faultCount;    /* faults stored in `faults`, the first in order */
  /* The build's diagnostic line, perror-style without its LF ("Open
   * words.txt for read error: No such file or directory"), NUL-terminated;
   * "" when the build had none (DICT_OK, a source fault: those are in
   * `faults`). */
  char message[SYNODICT_MESSAGE_BYTES];
  /* second version */
  /* Set by the caller, may be NULL, else `faultCapacity` records: for each
   * fault stored, the index of its source in the list (0 for one source). */
  uint32_t *faultSources;
  uint64_t counts[16]; /* SYNODICT_COUNT_*; zero where they do not apply */
} SynoDictBuildReport;

/* Compiles the source at `sourcePath` into a dictionary at `dictPath`.
 *
 * Without SYNODICT_BUILD_IN_PLACE the build is atomic: the dictionary is
 * written to an unnamed file in DICT's directory (a named temporary there
 * where the file system has no unnamed files), flushed to disk, given a
 * fresh name and renamed over DICT, and the directory is flushed; a reader
 * sees the old dictionary or the new one, and a failed or interrupted build
 * leaves DICT as it was. SIGKILL cannot be held off: killed before its
 * rename, a build may leave one ".synodict-" file (and 16 hex digits)
 * beside DICT, the whole new dictionary (killed between naming the flushed
 * file and renaming it) or, through a named temporary, part of one. A
 * build holds its new file locked (F_OFD_SETLK) until it closes it, and
 * every atomic build first removes each such file of the caller's that is
 * regular and that no live build holds locked; nothing else, DICT itself
 * included whatever its name (but other builds there take a DICT named
 * like a temporary for one). A DICT that exists and is not a regular file (a symlink,
 * a device, a FIFO, a directory) is refused with DICT_ERR_NOT_REGULAR_FILE
 * before anything is written. A new DICT gets 0666 less the umask; a
 * replaced one that the caller or root owns passes on its permission bits
 * (0777, so a group-shared 0664 stays so) but never its set-ID or sticky
 * bits, and one another user owns passes on nothing (0666 less the umask). A
 * failure leaves DICT as it was. With SYNODICT_BUILD_IN_PLACE the file is
 * written as createSynoDictAPI writes it, with its statuses (mode 0600 when
 * created; emptied on a write failure). Either way every step works
 * relative to the directory opened once, so neither a symlink planted at a
 * name the build uses nor a directory swapped during it redirects a write.
 *
 * The file ends in a trailer that records the byte rules, the flags, the
 * encoding name and a hash of the content; lookupSynoDictAPI ignores it.
 * Readers convert answers from the named encoding, so a line that holds a
 * character it does not have (by the double-byte rules, a pair such as
 * 0x81 0x7F in GBK; by the UTF-8 rules under another name than UTF-8, any
 * sequence it cannot convert) is a fault of the line,
 * SYNODICT_FAULT_NOT_IN_ENCODING, with DICT_ERR_BAD_SOURCE.
 *
 * `options` may be NULL for the defaults. Its `size` comes first: a size
 * below sizeof(SynoDictBuildOptions) of this first version, or a non-zero
 * byte past the fields this library knows, is DICT_ERR_INVALID_ARGUMENT, so
 * that the struct can grow. Zero is the default of every field.
 *
 * `report` may be NULL. The caller sets `size` (the same rules as for
 * `options`), and `faults` with `faultCapacity` to receive faults (NULL
 * receives none); the library writes only the fields it knows, within
 * `size`, and at most `faultCapacity` records. It is filled on every return
 * but DICT_ERR_INVALID_ARGUMENT, which writes only `message`, and that for
 * a name or format refused (below); `bytes` is the file's size after
 * DICT_OK, else 0.
 *
 * Without SYNODICT_BUILD_SKIP_BAD_LINES the first fault fails the build, but
 * every fault of the source is still reported, in order, at most one per
 * line; past the length the source reports, reading stops at a byte no
 * source may hold anywhere under its rules (a NUL, a TAB; a space but under
 * the phrase rules), as createSynoDictAPI's
 * does. With it, a line with a fault of its own (a bad byte, an empty word,
 * a line too long, a character not in the named encoding) is left out and
 * reported, blank lines are skipped
 * silently, and only a limit of the whole source or a source that cannot
 * be read as text at all (SYNODICT_FAULT_NOT_UTF8; a thesaurus whose first
 * line names an encoding iconv does not know) fails the build.
 *
 * Returns DICT_OK; DICT_ERR_INVALID_ARGUMENT (a NULL path, a struct whose
 * size is too small or that holds non-zero bytes past the size this
 * library knows, an unknown encoding or flag, an encoding name longer than
 * SYNODICT_ENCODING_NAME_BYTES, holding a byte outside printable ASCII or
 * a space; and, with the reason in `message`: an encoding name unknown to
 * iconv, one that does not keep ASCII (UTF-16, EBCDIC) or a single-byte
 * one (ISO-8859-1, KOI8-R: a dictionary's encoding is UTF-8 or obeys the
 * double-byte rules), a sourceEncoding unknown to iconv, an unknown
 * format, a format's source into another dictionary than UTF-8), which
 * touches nothing; DICT_ERR_FILE;
 * DICT_ERR_CREATE (also a temporary that cannot be made, named or renamed
 * over DICT, or whose name another file was given before the rename);
 * DICT_ERR_WRITE (also a failed flush); DICT_ERR_NO_MEMORY;
 * DICT_ERR_NOT_REGULAR_FILE; or a source status (DICT_ERR_BAD_SOURCE and
 * the limits), which never touches `dictPath`. The report's `message`
 * holds the line createSynoDictAPI would write to stderr (its first, when
 * there would be more), and "Replace <dictPath> error: Not a regular file"
 * for a refused DICT; nothing is written to stderr. */
SYNODICT_EXPORT uint16_t buildSynoDictAPI(const char *sourcePath, const char *dictPath,
                                          const SynoDictBuildOptions *options,
                                          SynoDictBuildReport *report) SYNODICT_NOEXCEPT;

/* buildSynoDictAPI into a file the caller has opened for writing, given as
 * `dictFd`: an unnamed one (memfd_create, O_TMPFILE) leaves nothing behind
 * however the process ends, SIGKILL included. It must be a regular file,
 * else DICT_ERR_NOT_REGULAR_FILE and nothing is written. Once the source
 * has been read and compiled the file is emptied and the dictionary written
 * from offset 0, as SYNODICT_BUILD_IN_PLACE writes DICT (emptied again on
 * a write failure); the descriptor's offset, mode and lock are left as
 * they were, it is not flushed and stays open, and SYNODICT_BUILD_IN_PLACE
 * changes nothing. Diagnostics name it "descriptor N". Statuses and
 * `report` are buildSynoDictAPI's; a negative `dictFd` is
 * DICT_ERR_INVALID_ARGUMENT, one that is not open DICT_ERR_FILE. */
SYNODICT_EXPORT uint16_t buildIntoSynoDictAPI(const char *sourcePath, int dictFd,
                                              const SynoDictBuildOptions *options,
                                              SynoDictBuildReport *report) SYNODICT_NOEXCEPT;

/* buildSynoDictAPI over `sourceCount` sources, one after another in one
 * dictionary: each is read, its encoding found ("auto" looks at each on
 * its own) and converted, as buildSynoDictAPI reads its one. A fault's
 * line, column and offset are those of its own source, whose index in
 * the list the report's faultSources gives. The line counts of the report
 * cover every source. `sourceCount` 0, or a NULL among the paths, is
 * DICT_ERR_INVALID_ARGUMENT. Statuses and the rest are buildSynoDictAPI's. */
SYNODICT_EXPORT uint16_t buildSourcesSynoDictAPI(const char *const *sourcePaths, size_t sourceCount,
                                                 const char *dictPath,
                                                 const SynoDictBuildOptions *options,
                                                 SynoDictBuildReport *report) SYNODICT_NOEXCEPT;

/* ---- Reading --------------------------------------------------------- */

/* An open dictionary. A file with a stored answer index (what
 * buildSynoDictAPI writes by default) is mapped read-only and shared, and
 * answered from in place: every process that opens it shares one copy of
 * it in the page cache, and a handle holds little memory of its own. Any
 * other file is held in memory with every answer worked out, in at most
 * three times the file's size and a fixed amount. Any number of
 * threads may look words up in one handle at once. A server that follows
 * rebuilds asks isStaleSynoDictAPI now and then, opens a new handle when it
 * says 1, swaps it in and closes the old one once no thread uses it. */
typedef struct SynoDict SynoDict;

/* Answer modes of a handle (SynoDictOpenOptions.flags), each opt-in. By
 * default a handle answers as lookupSynoDictAPI does: the first 100 lines
 * that hold the word while they fit in MAX_RESULT_BYTES, joined in source
 * order, every repeat of an entry but the word's kept. In modes:
 *  - SYNODICT_OPEN_EVERY_LINE: every line that holds the word, however many
 *    and however long (an answer may pass MAX_RESULT_BYTES bytes and 65,535
 *    entries); alone, joined and cleaned of the word's repeats as by
 *    default;
 *  - SYNODICT_OPEN_UNIQUE: each line once and each entry once: the word
 *    itself first, then the entries of its own lines (those whose first
 *    word is the word), then those of the other lines, each in source
 *    order;
 *  - SYNODICT_OPEN_GROUPS: the answer as its lines, one group per line
 *    (its own lines first under SYNODICT_OPEN_UNIQUE, each group's entries
 *    then once), the groups separated by a TAB, which no line holds.
 * The count is that of the entries, in every group. A word that matches
 * nothing still answers itself, count 1; lookupIntoSynoDictAPI's `found`
 * tells it from a group of one. */
#define SYNODICT_OPEN_EVERY_LINE 0x1u /* no cap of 100 matching lines */
#define SYNODICT_OPEN_UNIQUE 0x2u /* each entry once: the word, its own lines, then the others */
/* Read the file into memory with pread and work its answers out, never
 * map it: for a host that must never see SIGBUS when another program
 * truncates a dictionary it has open (see openWithOptionsSynoDictAPI). */
#define SYNODICT_OPEN_COPY 0x4u
#define SYNODICT_OPEN_GROUPS 0x8u /* one group per line, the groups separated by a TAB */

/* Options of openWithOptionsSynoDictAPI. Zero in any field means its
 * default: a zeroed struct with `size` set opens as openSynoDictAPI does.
 * Later versions add fields at its end, under the size rule of
 * SynoDictBuildOptions. */
typedef struct SynoDictOpenOptions {
  uint32_t size;            /* sizeof(SynoDictOpenOptions), set by the caller */
  uint32_t flags;           /* SYNODICT_OPEN_* bits: the handle's answer modes */
  uint32_t reserved;        /* zero: a named field, not padding, so that it is checked */
  uint32_t messageCapacity; /* bytes `message` can take */
  /* Receives the open's diagnostic line, perror-style without its LF and
   * cut to messageCapacity - 1 bytes (SYNODICT_MESSAGE_BYTES always
   * suffice), NUL-terminated; "" after DICT_OK and DICT_ERR_NO_MEMORY. May
   * be NULL, or have a capacity of 0, to receive none. */
  char *message;
} SynoDictOpenOptions;

/* Opens the dictionary at `dictPath`, keeps its descriptor, and answers
 * every lookup on the handle in the answer modes `options` gives.
 *
 * A file with a stored answer index this library reads is mapped
 * (MAP_SHARED, PROT_READ) under a shared read lock of its open file
 * description (F_OFD_SETLK), held for the handle's lifetime; its hash and
 * the index's frame are checked once, and every lookup checks each offset
 * it follows against the mapping, so that a file changed after the open
 * gives wrong answers but no read out of bounds. The lock keeps this
 * library's in-place rewrites out (they fail with their lock status and
 * leave the file whole); atomic builds, which rename, are unaffected. A
 * file truncated by another program while mapped (cp over it, truncate)
 * brings SIGBUS, as in every mapped store: replace a dictionary by
 * building it, or by moving a new file over it. With SYNODICT_OPEN_COPY,
 * when the lock is refused, and for a file without an index, the file is
 * read whole into memory with pread (so that a file cut or rewritten
 * meanwhile cannot fault the host), its structure and hash are checked,
 * and its answers are read from its own index or worked out.
 *
 * A line record holding an LF or a TAB, which
 * no build writes and which would break the lines of the batch call, makes
 * the file damaged. Anything but a regular file is refused with
 * DICT_ERR_FILE, without waiting on a FIFO.
 * Returns DICT_OK with *dict set; otherwise *dict is NULL and the status is
 * DICT_ERR_FILE (cannot be opened or read, a missing file included: the
 * message says which step failed and why), DICT_ERR_DAMAGED (the message
 * names the offset and the fault), DICT_ERR_NO_MEMORY or
 * DICT_ERR_INVALID_ARGUMENT (a NULL pointer; options whose size is too
 * small or that hold non-zero bytes past the size this library knows, an
 * unknown flag, a non-zero `reserved`), which writes no message.
 * `options` may be NULL for the defaults. Nothing is written to stderr. */
SYNODICT_EXPORT uint16_t openWithOptionsSynoDictAPI(const char *dictPath,
                                                    const SynoDictOpenOptions *options,
                                                    SynoDict **dict) SYNODICT_NOEXCEPT;

/* openWithOptionsSynoDictAPI with NULL options: the same statuses, and no
 * diagnostic line anywhere. */
SYNODICT_EXPORT uint16_t openSynoDictAPI(const char *dictPath, SynoDict **dict) SYNODICT_NOEXCEPT;

/* The answer lookupSynoDictAPI gives for `word` on the same file, byte for
 * byte, from memory: no system call, no allocation, no lock. On a folded
 * dictionary (SYNODICT_BUILD_FOLD) the handle folds `word` first and
 * answers as lookupSynoDictAPI does for the folded word, except that a
 * word whose answer is that folded word alone (it matched nothing, or
 * stands on a line of its own) comes back as typed, count 1; so does every
 * query of lookupBatchSynoDictAPI. `result` is
 * sized as for lookupSynoDictAPI and may be the buffer `word` is in.
 * Returns DICT_OK, or DICT_ERR_INVALID_ARGUMENT for a NULL pointer. On a
 * handle opened with answer modes the answer is that of its modes, and an
 * answer longer than MAX_RESULT_BYTES or of more than 65,535 entries
 * (SYNODICT_OPEN_EVERY_LINE) is DICT_ERR_INVALID_ARGUMENT, nothing
 * written: lookupIntoSynoDictAPI takes any answer. Such a handle that
 * searches its copy of the file (long groups) works the answer out in memory
 * of its own, and may return DICT_ERR_NO_MEMORY. */
SYNODICT_EXPORT uint16_t lookupOpenSynoDictAPI(const SynoDict *dict, const char *word,
                                               uint16_t *count, char *result) SYNODICT_NOEXCEPT;

/* Looks `word` up with the handle's answer modes into the caller's buffer
 * `out` of `capacity` bytes, which may be the buffer `word` is in. *count
 * receives the entries, *needed the bytes the answer takes with its NUL,
 * *found 1 when a word of the dictionary equals `word` (the answer then
 * comes from its lines), else 0 (the answer is then `word` itself, count
 * 1). When capacity < *needed the call returns DICT_ERR_INVALID_ARGUMENT
 * and writes only *count, *needed and *found, so that the caller can grow
 * its buffer and ask again; `out` may be NULL with a capacity of 0 to ask
 * for the size alone. Other returns: DICT_OK, the NUL-terminated answer in
 * `out`; DICT_ERR_INVALID_ARGUMENT for a NULL pointer, nothing written;
 * DICT_ERR_NO_MEMORY. A handle that holds its answers, or reads them from
 * a stored index, allocates nothing; one that makes an answer when it is
 * asked for (long groups; answer modes on a file with an index) works it
 * out in memory of its own. */
SYNODICT_EXPORT uint16_t lookupIntoSynoDictAPI(const SynoDict *dict, const char *word, char *out,
                                               size_t capacity, uint32_t *count, size_t *needed,
                                               int *found) SYNODICT_NOEXCEPT;

/* Output bytes that always hold one more answer line of a word of at most
 * MAX_RESULT_BYTES bytes: a count, a TAB, MAX_RESULT_BYTES bytes and an
 * LF; under SYNODICT_OPEN_EVERY_LINE an answer may be longer. */
#define SYNODICT_BATCH_LINE_BYTES (5 + 1 + MAX_RESULT_BYTES + 1)

/* Looks up many words in one call. `words` holds `wordsLength` bytes of
 * words, each ended by an LF (the last one may end at the end of the
 * buffer instead). For each word in turn one line is written to `out`:
 * the count in decimal, a TAB, the answer, an LF; the answer and count are
 * those of lookupIntoSynoDictAPI. In a handle with answer modes the count
 * may take up to ten digits and the answer pass MAX_RESULT_BYTES
 * (SYNODICT_OPEN_EVERY_LINE), and groups are separated by TABs
 * (SYNODICT_OPEN_GROUPS): the first TAB of a line ends its count, and no
 * answer holds an LF. A CR just before a word's LF (or at the
 * end of the buffer) is no part of the word, so CR LF input works; an
 * empty word (two LFs in a row) gets the line "1", TAB, LF; a word that
 * holds a NUL is in no dictionary, and comes back as it is with count 1. The call stops before
 * the first answer line that does not fit in `outCapacity` bytes, or at
 * the end of the input; *consumed receives the input bytes answered
 * (whole words with their LF), *written the bytes written to `out` and
 * *answered the number of words answered. Call again with the input from
 * `words + *consumed` to go on. Returns DICT_OK; DICT_ERR_INVALID_ARGUMENT
 * for a NULL pointer, or when not even the first answer line fits in an
 * empty `out` (SYNODICT_BATCH_LINE_BYTES always suffices for words that
 * are not longer than MAX_RESULT_BYTES, but for SYNODICT_OPEN_EVERY_LINE,
 * where lookupIntoSynoDictAPI tells the size of the word's answer: its
 * count's digits, two bytes more and *needed - 1); DICT_ERR_NO_MEMORY as
 * lookupIntoSynoDictAPI, before the first answer. Output and resume points are the
 * same on every handle of one file, whether it holds the answers or
 * searches its copy of the file (long groups); the latter works an answer
 * that meets less room than SYNODICT_BATCH_LINE_BYTES out in a 32 KiB
 * buffer of its stack first, and the call then needs about 34 KiB. */
SYNODICT_EXPORT uint16_t lookupBatchSynoDictAPI(const SynoDict *dict, const char *words,
                                                size_t wordsLength, char *out, size_t outCapacity,
                                                size_t *consumed, size_t *written,
                                                size_t *answered) SYNODICT_NOEXCEPT;

/* Sets *stale to 1 when `dictPath`, as given to openSynoDictAPI, may now
 * name other content than the handle read, else to 0. openSynoDictAPI
 * records, before it reads, the device, inode, size and modification and
 * change times (to the nanosecond) of the file it opened; a stat of the
 * path that differs in any of them is stale: the dictionary was replaced,
 * removed, or rewritten in place (an in-place build whose removal of the
 * old file was refused, a cp over it); so is a change of its mode, owner
 * or links, which moves its change time. Not seen: a rewrite of the same
 * inode to the same size within one tick of the file system's timestamps
 * of the open's record (Linux stamps files from a clock that moves every
 * few milliseconds; some file systems keep whole seconds). A path that
 * names nothing (ENOENT, ENOTDIR) is stale. Returns DICT_OK, DICT_ERR_FILE
 * when the stat fails otherwise (a symlink loop, a directory that cannot
 * be searched; errno says why), or DICT_ERR_INVALID_ARGUMENT. */
SYNODICT_EXPORT uint16_t isStaleSynoDictAPI(const SynoDict *dict, int *stale) SYNODICT_NOEXCEPT;

/* The encoding name recorded in the dictionary's trailer, "" when it has
 * none (or for a NULL handle). Valid until the handle is closed. */
SYNODICT_EXPORT const char *encodingSynoDictAPI(const SynoDict *dict) SYNODICT_NOEXCEPT;

/* Folds `word` (NUL-terminated UTF-8) as a dictionary built with
 * SYNODICT_BUILD_FOLD stores it: NFC, then full case folding, by the
 * tables the companion links. Writes at most `capacity` bytes, the folded
 * word and a NUL, to `out`, and its bytes without the NUL to *length. A
 * host of lookupSynoDictAPI folds its query with this call first; a
 * handle folds by itself. Returns DICT_OK; DICT_ERR_INVALID_ARGUMENT for a
 * NULL pointer, a `capacity` of 0, ill-formed UTF-8, or an `out` too
 * small (nothing but *length, the bytes needed without the NUL, written);
 * DICT_ERR_NO_MEMORY for a word too long to fold on the stack when the
 * heap has no room. */
SYNODICT_EXPORT uint16_t foldSynoDictAPI(const char *word, char *out, size_t capacity,
                                         size_t *length) SYNODICT_NOEXCEPT;

/* Releases the handle. NULL is a no-op. */
SYNODICT_EXPORT void closeSynoDictAPI(SynoDict *dict) SYNODICT_NOEXCEPT;

/* ---- Checking and walking a file ------------------------------------ */

/* The largest dictionary file: every offset in one is 32-bit. */
#define SYNODICT_MAX_FILE_BYTES 4294967295u

/* Options of checkSynoDictAPI (SynoDictCheckOptions.flags). */
#define SYNODICT_CHECK_AS_OPEN 0x1u /* check only what openSynoDictAPI checks */
/* Read the trailer alone: no walk, no hash. The report then holds what the
 * trailer records (bytes, encoding, flags, trailerVersion, hash,
 * contentBytes, encodingName, unicodeVersion and the index fields); a file
 * without a trailer passes, trailerVersion 0. */
#define SYNODICT_CHECK_TRAILER_ONLY 0x2u

/* What a file records of its build (SynoDictCheckReport.flags). */
#define SYNODICT_CHECKED_TRAILER 0x1u         /* the file ends in a trailer */
#define SYNODICT_CHECKED_EXTENDED_LIMITS 0x2u /* built with SYNODICT_BUILD_EXTENDED_LIMITS */
#define SYNODICT_CHECKED_FOLDED 0x4u          /* built with SYNODICT_BUILD_FOLD */
#define SYNODICT_CHECKED_INDEX 0x8u           /* holds a stored answer index */

/* One entry of the file's index and the posting section it points at.
 * Frozen, as are the two records below. */
typedef struct SynoDictSection {
  uint64_t entryOffset;    /* of the index entry */
  uint64_t offset;         /* of the section, as the entry gives it */
  uint32_t postings;       /* as the section's header counts them */
  uint32_t index;          /* 0-based, in index order */
  unsigned char prefix[2]; /* the second byte 0 for a one-byte word */
} SynoDictSection;

/* One posting: a word and the line record it stands in. */
typedef struct SynoDictPosting {
  uint64_t offset;     /* of the posting */
  uint64_t lineOffset; /* of the line record it points at */
  const char *word;    /* `length` bytes, not NUL-terminated */
  uint32_t length;
  uint32_t section; /* SynoDictSection.index of its section */
} SynoDictPosting;

/* One line record: a stored line of the source. */
typedef struct SynoDictLine {
  uint64_t offset;  /* of the line record */
  uint64_t number;  /* 1-based, in file order */
  const char *text; /* `length` bytes, not NUL-terminated */
  uint32_t length;
  uint32_t reserved; /* zero */
} SynoDictLine;

/* What checkSynoDictAPI checks, and the walk it delivers. Zero in any
 * field means its default: a zeroed struct with `size` set checks
 * everything and delivers nothing. Each callback may be NULL; the records
 * and bytes it is given are valid during the call only. A callback that
 * returns non-zero ends the walk (not the check: the status is the same).
 * Callbacks must return, not throw or jump out. */
typedef struct SynoDictCheckOptions {
  uint32_t size;  /* sizeof(SynoDictCheckOptions), set by the caller */
  uint32_t flags; /* SYNODICT_CHECK_* bits */
  void *context;  /* handed to every callback */
  /* Each section in index order, then that section's postings in file
   * order, then each line record in file order: as far as the file's
   * structure reads, so that a damaged file is walked up to its fault. */
  int (*section)(void *context, const SynoDictSection *section);
  int (*posting)(void *context, const SynoDictPosting *posting);
  int (*line)(void *context, const SynoDictLine *line);
  /* After the lines, once, when the structure reads whole (the hash and
   * the rebuild aside): the line records as a source text, joined by LFs
   * with none after the last, and under the UTF-8 rules one more byte
   * order mark before a first line that starts with one. Built under the
   * rules the report gives, it makes a file that passes the check again,
   * byte for byte. */
  int (*source)(void *context, const char *text, size_t length);
} SynoDictCheckOptions;

/* What checkSynoDictAPI found. The caller sets `size`; the library
 * writes only the fields it knows, within `size`. */
typedef struct SynoDictCheckReport {
  uint32_t size;           /* sizeof(SynoDictCheckReport), set by the caller */
  uint32_t encoding;       /* SYNODICT_DOUBLE_BYTE, SYNODICT_UTF8 or SYNODICT_UTF8_PHRASES */
  uint32_t flags;          /* SYNODICT_CHECKED_* bits */
  uint32_t trailerVersion; /* 0 without a trailer */
  uint64_t bytes;          /* the file's size */
  uint64_t contentBytes;   /* the bytes before the trailer, all without one */
  uint64_t hash;           /* the hash the trailer records, 0 without one */
  /* Index entries, postings and line records the walk went through: all
   * of them in a file that passes, as far as it reads in a damaged one. */
  uint64_t prefixes;
  uint64_t postings;
  uint64_t lines;
  uint64_t faultOffset; /* DICT_ERR_DAMAGED: where the first fault lies */
  int32_t systemError;  /* DICT_ERR_FILE: the errno, 0 for a file that is not regular */
  /* The encoding name the trailer records, NUL-terminated, "" when none:
   * any bytes a file holds there, to be escaped before they are shown. */
  char encodingName[SYNODICT_ENCODING_NAME_BYTES + 1];
  /* NUL-terminated: DICT_ERR_DAMAGED, the fault in words ("posting length
   * 0 outside 1 to 100"); DICT_ERR_FILE, what went wrong ("No such file or
   * directory", "not a regular file"); else "". */
  char fault[256];
  /* Second version: with SYNODICT_CHECKED_FOLDED, the Unicode version of
   * the tables the words were folded by ("15.0.0"), else "". A report of
   * the first version's size, which ended at `fault`, receives the rest. */
  char unicodeVersion[16];
  /* Third version: with SYNODICT_CHECKED_INDEX, where the stored answer
   * index stands, its bytes and its version; else 0. */
  uint64_t indexOffset;
  uint64_t indexBytes;
  uint32_t indexVersion;
  uint32_t reserved3; /* zero */
} SynoDictCheckReport;

/* Reads the dictionary at `dictPath` whole, as openSynoDictAPI does, and
 * checks it: first what openSynoDictAPI checks (every offset and length,
 * then the trailer's hash), so that a file the open refuses fails here with
 * the same fault at the same offset; then, unless SYNODICT_CHECK_AS_OPEN,
 * every rule of the format (each posting's word stands in its line) and
 * that the file is exactly what a build writes from its own line records
 * under the rules its trailer records (without one: the rules of
 * createSynoDictAPI, no trailer). Then, with `options`, it walks the file
 * through the callbacks.
 *
 * `options` may be NULL for the defaults; `report` may be NULL. Their
 * `size` comes first, with the rules of SynoDictBuildOptions: a size below
 * this first version's, or a non-zero byte past the fields this library
 * knows, is DICT_ERR_INVALID_ARGUMENT. `report` is filled on every return
 * but DICT_ERR_INVALID_ARGUMENT.
 *
 * Returns DICT_OK (the file passes); DICT_ERR_DAMAGED (the fault and its
 * offset in `report`); DICT_ERR_FILE (cannot be opened or read, a missing
 * file, a directory, anything but a regular file: refused without waiting
 * on a FIFO); DICT_ERR_NO_MEMORY (a check costs about one build); or
 * DICT_ERR_INVALID_ARGUMENT (a NULL path, a struct that breaks its size
 * rules, an unknown flag), which touches nothing. Nothing is written to
 * stderr: the report carries what went wrong. */
SYNODICT_EXPORT uint16_t checkSynoDictAPI(const char *dictPath, const SynoDictCheckOptions *options,
                                          SynoDictCheckReport *report) SYNODICT_NOEXCEPT;

/* Gives the dictionary at `dictPath` a fresh stored answer index, or with
 * SYNODICT_BUILD_NO_INDEX in options->flags takes its index away: the file
 * is read whole, checked as checkSynoDictAPI checks it (a file that fails
 * is DICT_ERR_DAMAGED and stays as it is), and replaced atomically, as an
 * atomic buildSynoDictAPI replaces it, by the same line records and
 * postings with or without an index and a trailer that says so. A file
 * without a trailer (createSynoDictAPI's) gets one that records its rules.
 * `options` may be NULL; every field but `size` and that flag must be
 * zero. `report` is filled as by buildSynoDictAPI (storedLines, postings,
 * prefixes, bytes, counts[SYNODICT_COUNT_INDEX_BYTES], message). Returns
 * DICT_OK, DICT_ERR_DAMAGED, or buildSynoDictAPI's statuses for the file
 * and its replacement (DICT_ERR_FILE, DICT_ERR_CREATE, DICT_ERR_WRITE,
 * DICT_ERR_NOT_REGULAR_FILE, DICT_ERR_NO_MEMORY, DICT_ERR_TOO_LARGE when
 * the index would take the file past 4 GiB, DICT_ERR_INVALID_ARGUMENT).
 * Nothing is written to stderr. */
SYNODICT_EXPORT uint16_t reindexSynoDictAPI(const char *dictPath,
                                            const SynoDictBuildOptions *options,
                                            SynoDictBuildReport *report) SYNODICT_NOEXCEPT;

#ifdef __cplusplus
} /* extern "C" */

#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace synodict {

/* The reader handle for C++: owns a SynoDict, closes it, moves but never
 * copies. Nothing here throws but std::bad_alloc from the calls that
 * return strings or lists: a failed
 * open leaves an empty Dictionary (false in a condition) whose status()
 * says why, and which answers every word as lookupSynoDictAPI does for a
 * missing file (the word itself, count 0). */
class Dictionary {
 public:
  Dictionary() noexcept = default;
  explicit Dictionary(const char *path) noexcept : status_(openSynoDictAPI(path, &dict_)) {}
  explicit Dictionary(const std::string &path) noexcept : Dictionary(path.c_str()) {}
  /* Opened in the answer modes `modes` (SYNODICT_OPEN_* bits). */
  Dictionary(const char *path, uint32_t modes) noexcept {
    SynoDictOpenOptions options{};
    options.size = sizeof options;
    options.flags = modes;
    status_ = openWithOptionsSynoDictAPI(path, &options, &dict_);
  }
  Dictionary(Dictionary &&other) noexcept
      : dict_(std::exchange(other.dict_, nullptr)),
        status_(std::exchange(other.status_, DICT_ERR_INVALID_ARGUMENT)) {}
  Dictionary &operator=(Dictionary &&other) noexcept {
    if (this != &other) {
      closeSynoDictAPI(dict_);
      dict_ = std::exchange(other.dict_, nullptr);
      status_ = std::exchange(other.status_, DICT_ERR_INVALID_ARGUMENT);
    }
    return *this;
  }
  Dictionary(const Dictionary &) = delete;
  Dictionary &operator=(const Dictionary &) = delete;
  ~Dictionary() { closeSynoDictAPI(dict_); }

  explicit operator bool() const noexcept { return dict_ != nullptr; }
  /* What the open returned (DICT_ERR_INVALID_ARGUMENT for a Dictionary
   * made empty or moved from). */
  uint16_t status() const noexcept { return status_; }
  const SynoDict *get() const noexcept { return dict_; }

  /* The answer for `word`; its entry count in *count when given. On a
   * handle opened in answer modes, an answer past the limits of
   * lookupOpenSynoDictAPI comes back empty, count 0: answer() takes any. */
  std::string lookup(std::string_view word, uint16_t *count = nullptr) const {
    if (answersItself(word)) {
      if (count != nullptr) *count = dict_ == nullptr ? 0 : 1;
      return std::string(word);
    }
    std::string result(SYNODICT_RESULT_BUFFER_BYTES, '\0');
    const uint16_t n = lookupInto(word, result.data(), result.size());
    result.resize(std::strlen(result.c_str()));
    if (count != nullptr) *count = n;
    return result;
  }

  /* Writes the NUL-terminated answer for `word` to result[0, capacity) and
   * returns its entry count. `capacity` must be at least
   * SYNODICT_RESULT_BUFFER_BYTES, and more than word.size(); a smaller
   * buffer receives nothing and the call returns 0. */
  uint16_t lookupInto(std::string_view word, char *result, size_t capacity) const noexcept {
    if (result == nullptr || capacity < SYNODICT_RESULT_BUFFER_BYTES || capacity <= word.size()) {
      return 0;
    }
    if (answersItself(word)) {
      std::memmove(result, word.data(), word.size());
      result[word.size()] = '\0';
      return dict_ == nullptr ? 0 : 1;
    }
    char query[MAX_WORD_BYTES + 1];
    std::memcpy(query, word.data(), word.size());
    query[word.size()] = '\0';
    uint16_t count = 0;
    lookupOpenSynoDictAPI(dict_, query, &count, result);
    return count;
  }

  /* The answer for `word` by the handle's modes, of any length
   * (lookupIntoSynoDictAPI); its entry count in *count and whether the
   * word is a word of the dictionary in *found, when given. */
  std::string answer(std::string_view word, uint32_t *count = nullptr,
                     bool *found = nullptr) const {
    uint32_t n = dict_ == nullptr ? 0 : 1;
    int isWord = 0;
    std::string result(word);
    if (!answersItself(word)) {
      const std::string query(word);
      size_t needed = 0;
      result.assign(SYNODICT_RESULT_BUFFER_BYTES, '\0');
      uint16_t status = lookupIntoSynoDictAPI(dict_, query.c_str(), result.data(), result.size(),
                                              &n, &needed, &isWord);
      if (status == DICT_ERR_INVALID_ARGUMENT && needed > result.size()) {
        result.assign(needed, '\0');
        status = lookupIntoSynoDictAPI(dict_, query.c_str(), result.data(), result.size(), &n,
                                       &needed, &isWord);
      }
      if (status == DICT_ERR_NO_MEMORY) throw std::bad_alloc();
      result.resize(status == DICT_OK ? needed - 1 : 0);
    }
    if (count != nullptr) *count = n;
    if (found != nullptr) *found = isWord != 0;
    return result;
  }

  /* The entries of the answer for `word`, in every group; the word alone
   * when it matches nothing. */
  std::vector<std::string> lookupEntries(std::string_view word, bool *found = nullptr) const {
    std::vector<std::string> entries;
    for (auto &group : lookupGroups(word, found)) {
      for (auto &entry : group) entries.push_back(std::move(entry));
    }
    return entries;
  }

  /* The answer for `word` as its groups, each a list of entries: one group
   * per line on a handle opened with SYNODICT_OPEN_GROUPS, else one. */
  std::vector<std::vector<std::string>> lookupGroups(std::string_view word,
                                                     bool *found = nullptr) const {
    uint32_t count = 0;
    const std::string text = answer(word, &count, found);
    std::vector<std::vector<std::string>> groups(1);
    if (count <= 1) {
      groups[0].push_back(text);
      return groups;
    }
    std::string entry;
    for (const char c : text) {
      if (c == '/' || c == '\t') {
        groups.back().push_back(std::move(entry));
        entry.clear();
        if (c == '\t') groups.emplace_back();
      } else {
        entry += c;
      }
    }
    groups.back().push_back(std::move(entry));
    return groups;
  }

  /* Whether the path may now name other content (see isStaleSynoDictAPI);
   * a check that fails counts as stale, so that the caller reopens. */
  bool stale() const noexcept {
    int s = 1;
    return dict_ == nullptr || isStaleSynoDictAPI(dict_, &s) != DICT_OK || s != 0;
  }
  const char *encoding() const noexcept { return encodingSynoDictAPI(dict_); }

  void close() noexcept {
    closeSynoDictAPI(dict_);
    dict_ = nullptr;
    status_ = DICT_ERR_INVALID_ARGUMENT;
  }

 private:
  /* No dictionary word holds a NUL or is longer than MAX_WORD_BYTES: such
   * a word, like every word of an empty Dictionary, answers itself. */
  bool answersItself(std::string_view word) const noexcept {
    return dict_ == nullptr || word.size() > MAX_WORD_BYTES ||
           word.find('\0') != std::string_view::npos;
  }

  SynoDict *dict_ = nullptr;
  uint16_t status_ = DICT_ERR_INVALID_ARGUMENT;
};

}  // namespace synodict
#endif

#endif /* SYNODICT_EXT_H_ */
