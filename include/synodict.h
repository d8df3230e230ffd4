/* synodict.h: the public interface of libsynodict, a synonym dictionary.
 *
 * A synonym source is a text file with one group of synonyms per line, the
 * words of a group separated by "/". Words are byte strings of ASCII letters
 * and digits and of double-byte characters (lead byte 0x81-0xFE, trail byte
 * 0x40-0xFE); nothing is converted or folded. createSynoDictAPI compiles a
 * source into a dictionary file; lookupSynoDictAPI returns, for one word,
 * the words of every group it belongs to as one "/"-separated list.
 *
 * Conventions for both functions:
 *  - Every path, word and buffer belongs to the caller; the library keeps
 *    no pointer after it returns. Paths and words are NUL-terminated.
 *  - Both return one of the DICT_* status codes below. Nothing is thrown.
 *  - A failure in a file operation writes one line to stderr, in the form
 *    perror() prints ("<message>: <error text>\n"). Nothing else is logged.
 *  - There is no global state: calls may come from any number of threads at
 *    once, as long as no two builds write the same dictionary path.
 */
#ifndef SYNODICT_H_
#define SYNODICT_H_

#include <stdint.h>

#if defined(__GNUC__) || defined(__clang__)
#define SYNODICT_EXPORT __attribute__((visibility("default")))
#else
#define SYNODICT_EXPORT
#endif

#ifdef __cplusplus
#define SYNODICT_NOEXCEPT noexcept
#else
#define SYNODICT_NOEXCEPT
#endif

#define SYNODICT_VERSION_MAJOR 1
#define SYNODICT_VERSION_MINOR 0
#define SYNODICT_VERSION_PATCH 0

/* Status codes of every libsynodict library (this one and the companion of
 * synodict_ext.h). The values are fixed and never reused. Each code stands
 * on one line, its one-line meaning in the comment after it: this list is
 * what statusTextSynoDictAPI, the tool, the Python module and the
 * documentation are tested against. */
/* clang-format off */
#define DICT_OK 0 /* success */
#define DICT_ERR_NO_MEMORY 1 /* a memory allocation failed */
#define DICT_ERR_FILE 2181 /* a file cannot be opened or read, or the dictionary file cannot be locked */
#define DICT_ERR_CREATE 2182 /* the dictionary file cannot be created */
#define DICT_ERR_WRITE 2183 /* writing the dictionary file failed */
#define DICT_ERR_TOO_MANY_PREFIXES 2211 /* the source has more distinct two-byte word prefixes than a dictionary may hold */
#define DICT_ERR_BAD_SOURCE 2213 /* the source holds an invalid byte or an empty word */
#define DICT_ERR_TOO_MANY_LINES 2214 /* the source has more than 65,535 lines */
#define DICT_ERR_TOO_MANY_WORDS 2215 /* more than 65,535 words of the source share one two-byte prefix */
#define DICT_ERR_LINE_TOO_LONG 2216 /* a source line holds more than 32,767 bytes without its CRs */
#define DICT_ERR_TOO_LARGE 2217 /* the dictionary would be larger than 4 GiB */
#define DICT_ERR_INVALID_ARGUMENT 2218 /* a required pointer is NULL or an argument is out of range */
#define DICT_ERR_DAMAGED 2219 /* the file is not a well-formed dictionary or does not match its hash */
#define DICT_ERR_NOT_REGULAR_FILE 2220 /* the dictionary path names something other than a regular file */
/* clang-format on */

/* Limits a caller sizes buffers and sources by. */
#define MAX_WORD_BYTES 100                 /* longer runs of word bytes are cut */
#define MAX_PREFIXES 6000                  /* distinct two-byte prefixes per source */
#define MAX_RESULT_BYTES 32767             /* bytes of a lookup result before its NUL */
#define SYNODICT_RESULT_BUFFER_BYTES 32768 /* minimum size of `result` */

#ifdef __cplusplus
extern "C" {
#endif

/* Compiles the synonym source at `sourcePath` into a dictionary file at
 * `dictPath`. The source is read whole and checked before the dictionary
 * path is touched, so the two paths may be the same, and a build that fails
 * on its source leaves whatever stood at `dictPath` as it was. An existing
 * dictionary file is removed and created anew (mode 0600); when it cannot be
 * removed it is overwritten in place from offset 0.
 *
 * `lineCount` (must not be NULL) is written on every return after the
 * source has been read, and on no other:
 *  - DICT_OK, and create, open, lock or write failures: the number of source
 *    lines;
 *  - a failure in the source (DICT_ERR_BAD_SOURCE and the limits): the
 *    number of line ends before the fault, that is the 0-based number of the
 *    line that holds it (65,535 for DICT_ERR_TOO_MANY_LINES);
 *  - DICT_ERR_NO_MEMORY after the source was read: the lines counted so far.
 *
 * Returns DICT_OK; DICT_ERR_FILE when the source cannot be opened or read,
 * or the dictionary file cannot be opened for writing or locked;
 * DICT_ERR_CREATE; DICT_ERR_WRITE; DICT_ERR_NO_MEMORY; or one of the source
 * statuses (DICT_ERR_BAD_SOURCE, DICT_ERR_TOO_MANY_PREFIXES,
 * DICT_ERR_TOO_MANY_LINES, DICT_ERR_TOO_MANY_WORDS, DICT_ERR_LINE_TOO_LONG,
 * DICT_ERR_TOO_LARGE), which never touch the dictionary path. */
SYNODICT_EXPORT uint16_t createSynoDictAPI(const char *sourcePath, const char *dictPath,
                                           uint16_t *lineCount) SYNODICT_NOEXCEPT;

/* Looks `word` up in the dictionary file at `dictPath`.
 *
 * `result` must hold SYNODICT_RESULT_BUFFER_BYTES (32,768) bytes, or
 * strlen(word) + 1 bytes when that is more. It receives a NUL-terminated
 * "/"-separated list: the words of every line of the source in which `word`
 * occurs, joined in source order, with `word` itself kept once, at its first
 * place; at most MAX_RESULT_BYTES bytes of lines are joined. `count`
 * receives the number of entries in that list:
 *  - 0, with `result` = `word`, when no file exists at `dictPath`;
 *  - 1, with `result` = `word`, when the word is not in the dictionary (or
 *    the file is damaged where the word would be);
 *  - otherwise the number of "/"-separated entries in `result`.
 *
 * Returns DICT_OK, or DICT_ERR_FILE when the file exists but cannot be
 * opened for reading (a directory, no permission); then neither `count` nor
 * `result` is written. Any file content is safe: a damaged or truncated file
 * gives an answer built from what could be read whole. */
SYNODICT_EXPORT uint16_t lookupSynoDictAPI(const char *dictPath, const char *word, uint16_t *count,
                                           char *result) SYNODICT_NOEXCEPT;

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* SYNODICT_H_ */
