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
 *  - There is no global state: calls may come from any number of threads
 *    and processes at once. Builds racing on one dictionary path each write
 *    a whole dictionary or fail; the file left is one of theirs, whole.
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
 * on its source leaves whatever stood at `dictPath` as it was. Past the
 * length the source reports (from its start, for a pipe or a device),
 * reading stops at the first byte that no source may hold anywhere (a NUL,
 * a control byte other than CR and LF, a space, most ASCII punctuation):
 * the build fails there as it would on the whole text, so a source that
 * never ends (/dev/zero) fails at once. A source longer than 4 GiB - 1
 * bytes gives DICT_ERR_TOO_LARGE, or the first fault of the lines read
 * before that.
 *
 * The dictionary's directory is opened once and every step below works
 * relative to it, never following a symlink at `dictPath`. An existing
 * entry at `dictPath` is removed and the file created anew (mode 0600),
 * exclusively: a file that appears at the path between the two (another
 * build's, or planted) is left alone and the build fails with
 * DICT_ERR_CREATE. Only when the removal itself is denied (EACCES, EPERM,
 * EROFS, EBUSY) is the old file overwritten in place, and only a regular
 * file: it is emptied first, so nothing of a longer old file remains. The
 * file is locked (one attempt) and written through that one descriptor.
 * When several builds write one path at once, each loser fails with
 * DICT_ERR_CREATE or DICT_ERR_FILE, and the file left standing is the whole
 * dictionary of a build that returned DICT_OK.
 *
 * A host that builds under a file size limit (RLIMIT_FSIZE) should ignore
 * SIGXFSZ, so that a write past the limit fails with DICT_ERR_WRITE instead
 * of ending the process.
 *
 * `lineCount` is written on every return after the source has been read,
 * and on no other:
 *  - DICT_OK, and create, open, lock or write failures: the number of source
 *    lines (a last line without an LF counts);
 *  - a failure in the source (DICT_ERR_BAD_SOURCE and the limits): the
 *    number of line ends the scan had passed when it stopped. For a fault
 *    inside a line (an invalid byte, "//", a limit reached by a word that is
 *    not the last of its line) that is the 0-based number of the line that
 *    holds it. For an empty word at a line end (a blank line, a "/" just
 *    before the LF, a run cut at 100 bytes with nothing after it) and for a
 *    limit reached by the last word of a line it is one more, because the
 *    scan of that word passed its line end. DICT_ERR_TOO_MANY_LINES gives
 *    65,535; DICT_ERR_LINE_TOO_LONG and a DICT_ERR_TOO_LARGE found while
 *    placing the lines give the 0-based number of the line concerned;
 *  - DICT_ERR_NO_MEMORY after the source was read: the lines counted so far.
 *
 * Returns DICT_OK; DICT_ERR_INVALID_ARGUMENT when a pointer is NULL (then
 * nothing is read, written or touched); DICT_ERR_FILE when the source cannot
 * be opened or read, or an old dictionary that could not be removed cannot
 * be opened for writing, is not a regular file, or is locked, or
 * `dictPath` names a directory; DICT_ERR_CREATE when the dictionary's
 * directory cannot be opened or the file cannot be created; DICT_ERR_WRITE
 * (the file is left empty, truncated to zero length); DICT_ERR_NO_MEMORY; or
 * one of the source statuses (DICT_ERR_BAD_SOURCE, DICT_ERR_TOO_MANY_PREFIXES,
 * DICT_ERR_TOO_MANY_LINES, DICT_ERR_TOO_MANY_WORDS, DICT_ERR_LINE_TOO_LONG,
 * DICT_ERR_TOO_LARGE), which never touch the dictionary path. */
SYNODICT_EXPORT uint16_t createSynoDictAPI(const char *sourcePath, const char *dictPath,
                                           uint16_t *lineCount) SYNODICT_NOEXCEPT;

/* Looks `word` up in the dictionary file at `dictPath`.
 *
 * A call takes at most 16 KiB of its caller's stack, the first call in a
 * process included: 13,576 bytes measured on x86-64 (GCC 12 -O2; 13,480
 * with clang 14) for any call that answers. The library binds its own
 * calls into the C library when it is loaded (-z now); bound lazily, the
 * first of them would run the dynamic linker's resolver beneath that
 * frame, 16,712 bytes in all. A caller that binds lookupSynoDictAPI
 * lazily runs the resolver at its first call, about 3 KiB (3,144 bytes
 * measured), before the library's frame and not beneath it.
 * `result` may be the buffer `word` is in.
 * `result` must hold SYNODICT_RESULT_BUFFER_BYTES (32,768) bytes, or
 * strlen(word) + 1 bytes when that is more. It receives a NUL-terminated
 * "/"-separated list: the words of every line of the source in which `word`
 * occurs, joined in source order, with `word` itself kept once, at its first
 * place; at most MAX_RESULT_BYTES bytes of lines are joined. `count`
 * receives the number of entries in that list:
 *  - 0, with `result` = `word`, when nothing exists at `dictPath` (the open
 *    fails with ENOENT or ENOTDIR);
 *  - 1, with `result` = `word`, when the word is not in the dictionary (or
 *    the file is damaged where the word would be);
 *  - otherwise the number of "/"-separated entries in `result`.
 *
 * Returns DICT_OK; DICT_ERR_INVALID_ARGUMENT when a pointer is NULL; or
 * DICT_ERR_FILE, with its diagnostic line, when the open fails for any
 * other reason (a directory, no permission for the file or for a directory
 * on its path). On both failures neither `count` nor `result` is written.
 * Any file content is safe: a damaged or truncated file gives an answer
 * built from what could be read whole. No word of a dictionary holds a "/",
 * CR or LF (no build writes a posting holding one, nor a NUL): a `word`
 * holding one matches nothing, in crafted files too, and `result` is the
 * word itself, count 1. Nor does a built line hold an LF, a CR, a TAB or a
 * NUL; this call reads only the lines it answers from, and gives a crafted
 * line's bytes as they stand, one LF and then one CR at its end dropped,
 * the answer ending at its first NUL (the companion's open refuses a line
 * holding an LF or a TAB). */
SYNODICT_EXPORT uint16_t lookupSynoDictAPI(const char *dictPath, const char *word, uint16_t *count,
                                           char *result) SYNODICT_NOEXCEPT;

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* SYNODICT_H_ */
