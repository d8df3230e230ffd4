"""Python access to libsynodict, the synonym dictionary library.

    import synodict
    report = synodict.build("chinese.txt", "chinese.dict")   # report.lines == 12
    with synodict.Dictionary("chinese.dict") as d:
        d.lookup("高兴")           -> ['快乐', '高兴', '愉快', '开心', '兴奋', '喜悦']
        d.lookup_many(["高兴", "x"]) -> [[...], ['x']]
    synodict.lookup("english.dict", b"large")
        -> [b'big', b'large', b'huge', b'vast', b'enormous', b'wide', b'broad']
    synodict.check("chinese.dict").index_bytes   -> 2390 (its stored answer index)
    synodict.reindex("chinese.dict", index=False)  # the same content without one

bytes words are looked up as they are and answered in bytes. str words are
encoded: by the encoding argument when given, else by the encoding the
dictionary records, else as UTF-8; their answers come back as str.

The shared libraries (libsynodict.so.1 and libsynodict-ext.so.1) are the
ones SYNODICT_LIBRARY names (libsynodict.so.1, the companion beside it), when
that is set; otherwise those of this module's own install tree, else those
the system's dynamic loader finds.
"""
import collections
import ctypes
import gc
import os
import threading

__all__ = ["build", "reindex", "check", "fold", "lookup", "Dictionary", "SynoDictError",
           "Fault", "BuildReport", "CheckReport", "STATUS_NAMES", "status_text",
           "RESULT_BUFFER_BYTES", "MAX_RESULT_BYTES"]

RESULT_BUFFER_BYTES = 32768
MAX_RESULT_BYTES = 32767
_BATCH_LINE_BYTES = 5 + 1 + MAX_RESULT_BYTES + 1
_ENCODING_NAME_BYTES = 16
_MESSAGE_BYTES = 1024
_SONAME = "libsynodict.so.1"
_EXT_SONAME = "libsynodict-ext.so.1"

# code: name, as include/synodict.h defines them (a test holds the two
# together); the meanings come from the library, status_text().
STATUS_NAMES = {
    0: "DICT_OK",
    1: "DICT_ERR_NO_MEMORY",
    2181: "DICT_ERR_FILE",
    2182: "DICT_ERR_CREATE",
    2183: "DICT_ERR_WRITE",
    2211: "DICT_ERR_TOO_MANY_PREFIXES",
    2213: "DICT_ERR_BAD_SOURCE",
    2214: "DICT_ERR_TOO_MANY_LINES",
    2215: "DICT_ERR_TOO_MANY_WORDS",
    2216: "DICT_ERR_LINE_TOO_LONG",
    2217: "DICT_ERR_TOO_LARGE",
    2218: "DICT_ERR_INVALID_ARGUMENT",
    2219: "DICT_ERR_DAMAGED",
    2220: "DICT_ERR_NOT_REGULAR_FILE",
}
_OK = 0
_ERR_FILE = 2181
_ERR_BAD_SOURCE = 2213
_ERR_INVALID_ARGUMENT = 2218
_ERR_DAMAGED = 2219
_SOURCE_STATUSES = {2211, 2213, 2214, 2215, 2216, 2217}
_DOUBLE_BYTE, _UTF8, _UTF8_PHRASES = 0, 1, 2
_BUILD_IN_PLACE, _BUILD_EXTENDED_LIMITS, _BUILD_SKIP_BAD_LINES = 0x1, 0x2, 0x4
_BUILD_FOLD, _BUILD_NO_FOLD, _BUILD_SKIP_BAD_WORDS = 0x8, 0x10, 0x20
_BUILD_NO_INDEX = 0x40
_OPEN_EVERY_LINE, _OPEN_UNIQUE, _OPEN_COPY, _OPEN_GROUPS = 0x1, 0x2, 0x4, 0x8
_CHECK_TRAILER_ONLY = 0x2
_CHECKED_EXTENDED_LIMITS, _CHECKED_FOLDED, _CHECKED_INDEX = 0x2, 0x4, 0x8
_COUNT_INDEX_BYTES = 10

Fault = collections.namedtuple("Fault", "line column offset text status kind source",
                               defaults=(None, None))
Fault.__doc__ = """One fault of a source: 1-based line and column (in
characters), byte offset, description, the status a build without
skipping returns for it, its kind (SYNODICT_FAULT_*) and its source."""

BuildReport = collections.namedtuple(
    "BuildReport", "lines stored_lines prefixes postings bytes skipped_lines faults counts",
    defaults=((0,) * 16,))
BuildReport.__doc__ = """What a build did: source lines read (skipped ones
included), lines stored, prefixes, postings, bytes of the dictionary, the
number of lines skipped, the first of their faults, and the counts of
what a format made of the sources (SYNODICT_COUNT_*), among them the bytes
of the stored answer index (counts[10], 0 without one)."""

CheckReport = collections.namedtuple(
    "CheckReport", "bytes content_bytes trailer_version encoding encoding_name "
    "extended_limits folded unicode_version hash prefixes postings lines "
    "index_offset index_bytes index_version")
CheckReport.__doc__ = """What a file records and holds: its bytes, those
before its trailer, the trailer's version (0 without one), its byte rules
("double-byte", "utf-8" or "utf-8 phrases"), the encoding name it records
(None without one), whether it was built with extended limits or folded
(and the Unicode version it was folded by, else None), the hash the
trailer records, the prefixes, postings and lines it holds (None for a
look at the trailer alone), and where its stored answer index stands, its
bytes and version (all 0 without one)."""


class SynoDictError(Exception):
    """A library call returned a status other than DICT_OK.

    code is the status number, name its DICT_* name, path the file that
    failed, and faults, for a source that failed, every fault reported (a
    list of Fault), each with its line. line_count is None: a build
    reports lines in its faults, not as a counter. diagnostic is the
    library's own line on what failed ("Open words.dict for read error:
    No such file or directory"), or None; the message ends with it."""

    def __init__(self, code, path=None, faults=(), total=None, diagnostic=None):
        self.code = code
        self.name = STATUS_NAMES.get(code, "status %d" % code)
        self.path = path
        self.faults = list(faults)
        self.line_count = None
        self.diagnostic = diagnostic or None
        message = "%s: %s" % (self.name, status_text(code))
        where = os.fsdecode(path) if path is not None else None
        if self.faults:
            first = self.faults[0]
            message = "%s:%d:%d: %s (%s)" % (where, first.line, first.column,
                                             first.text, message)
            more = (total if total is not None else len(self.faults)) - 1
            if more > 0:
                message += "; %d more fault%s" % (more, "" if more == 1 else "s")
        elif where is not None:
            message = "%s: %s" % (where, message)
        if self.diagnostic is not None:
            message += " (%s)" % self.diagnostic
        super().__init__(message)


def _open_library(soname):
    """Loads the shared library `soname` (libsynodict.so.1 or
    libsynodict-ext.so.1).

    SYNODICT_LIBRARY, when set, names libsynodict.so.1 and nothing else is
    tried: the companion is taken from the same folder, and a path that
    names no file is an error. Otherwise the library of this module's own
    install tree (the folder its paths module records, relative to this
    file), then the dynamic loader's search."""
    override = os.environ.get("SYNODICT_LIBRARY")
    if override:
        path = override if soname == _SONAME else os.path.join(
            os.path.dirname(override), soname)
        if not os.path.isfile(path):
            raise ImportError("SYNODICT_LIBRARY is %r, but %s %s" % (
                override, path,
                "is not a file" if os.path.exists(path) else "does not exist"))
        try:
            return ctypes.CDLL(path)
        except OSError as error:
            raise ImportError("cannot load %s (from SYNODICT_LIBRARY): %s"
                              % (path, error)) from None
    here = os.path.dirname(os.path.abspath(__file__))
    candidates = []
    try:
        import _synodict_paths
    except ImportError:
        _synodict_paths = None
    # Only the paths module installed beside this file speaks for its tree.
    if (_synodict_paths is not None and os.path.dirname(
            os.path.abspath(_synodict_paths.__file__)) == here):
        candidates.append(os.path.join(here, _synodict_paths.LIBDIR, soname))
    candidates.append(soname)  # the dynamic loader's own search
    errors = []
    for candidate in candidates:
        if os.sep in candidate and not os.path.exists(candidate):
            errors.append("%s: no such file" % candidate)
            continue
        try:
            return ctypes.CDLL(candidate)
        except OSError as error:
            errors.append(str(error))
    raise ImportError("cannot load %s (set SYNODICT_LIBRARY to the path of "
                      "libsynodict.so.1): %s" % (soname, "; ".join(errors)))


class _BuildOptions(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("encoding", ctypes.c_uint32),
                ("flags", ctypes.c_uint32), ("reserved", ctypes.c_uint32),
                ("encodingName", ctypes.c_char_p),
                ("sourceEncoding", ctypes.c_char_p), ("format", ctypes.c_uint32),
                ("reserved2", ctypes.c_uint32)]


class _Fault(ctypes.Structure):
    _fields_ = [("status", ctypes.c_uint16), ("kind", ctypes.c_uint16),
                ("line", ctypes.c_uint32), ("column", ctypes.c_uint32),
                ("offset", ctypes.c_uint64), ("text", ctypes.c_char * 64)]


class _BuildReport(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("faultCapacity", ctypes.c_uint32),
                ("faults", ctypes.POINTER(_Fault)),
                ("sourceLines", ctypes.c_uint64), ("storedLines", ctypes.c_uint64),
                ("postings", ctypes.c_uint64), ("bytes", ctypes.c_uint64),
                ("faultTotal", ctypes.c_uint64), ("prefixes", ctypes.c_uint32),
                ("faultCount", ctypes.c_uint32),
                ("message", ctypes.c_char * _MESSAGE_BYTES),
                ("faultSources", ctypes.POINTER(ctypes.c_uint32)),
                ("counts", ctypes.c_uint64 * 16)]


class _CheckOptions(ctypes.Structure):
    # The walk's callbacks are never set here: plain pointers, left NULL.
    _fields_ = [("size", ctypes.c_uint32), ("flags", ctypes.c_uint32),
                ("context", ctypes.c_void_p), ("section", ctypes.c_void_p),
                ("posting", ctypes.c_void_p), ("line", ctypes.c_void_p),
                ("source", ctypes.c_void_p)]


class _CheckReport(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("encoding", ctypes.c_uint32),
                ("flags", ctypes.c_uint32), ("trailerVersion", ctypes.c_uint32),
                ("bytes", ctypes.c_uint64), ("contentBytes", ctypes.c_uint64),
                ("hash", ctypes.c_uint64), ("prefixes", ctypes.c_uint64),
                ("postings", ctypes.c_uint64), ("lines", ctypes.c_uint64),
                ("faultOffset", ctypes.c_uint64), ("systemError", ctypes.c_int32),
                ("encodingName", ctypes.c_char * (_ENCODING_NAME_BYTES + 1)),
                ("fault", ctypes.c_char * 256), ("unicodeVersion", ctypes.c_char * 16),
                ("indexOffset", ctypes.c_uint64), ("indexBytes", ctypes.c_uint64),
                ("indexVersion", ctypes.c_uint32), ("reserved3", ctypes.c_uint32)]


class _OpenOptions(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("flags", ctypes.c_uint32),
                ("reserved", ctypes.c_uint32), ("messageCapacity", ctypes.c_uint32),
                ("message", ctypes.POINTER(ctypes.c_char))]


def _diagnostic(raw):
    """A library line as text: the path it names may be in any encoding."""
    return os.fsdecode(raw) if raw else None


def _declare(lib, ext):
    u16, p16 = ctypes.c_uint16, ctypes.POINTER(ctypes.c_uint16)
    size, psize = ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t)
    handle = ctypes.c_void_p
    lib.lookupSynoDictAPI.argtypes = [ctypes.c_char_p, ctypes.c_char_p, p16,
                                      ctypes.c_char_p]
    lib.lookupSynoDictAPI.restype = u16
    ext.statusTextSynoDictAPI.argtypes = [u16]
    ext.statusTextSynoDictAPI.restype = ctypes.c_char_p
    ext.buildSynoDictAPI.argtypes = [
        ctypes.c_char_p, ctypes.c_char_p, ctypes.POINTER(_BuildOptions),
        ctypes.POINTER(_BuildReport)]
    ext.buildSynoDictAPI.restype = u16
    ext.buildSourcesSynoDictAPI.argtypes = [
        ctypes.POINTER(ctypes.c_char_p), size, ctypes.c_char_p,
        ctypes.POINTER(_BuildOptions), ctypes.POINTER(_BuildReport)]
    ext.buildSourcesSynoDictAPI.restype = u16
    ext.reindexSynoDictAPI.argtypes = [
        ctypes.c_char_p, ctypes.POINTER(_BuildOptions), ctypes.POINTER(_BuildReport)]
    ext.reindexSynoDictAPI.restype = u16
    ext.checkSynoDictAPI.argtypes = [
        ctypes.c_char_p, ctypes.POINTER(_CheckOptions), ctypes.POINTER(_CheckReport)]
    ext.checkSynoDictAPI.restype = u16
    ext.openWithOptionsSynoDictAPI.argtypes = [
        ctypes.c_char_p, ctypes.POINTER(_OpenOptions), ctypes.POINTER(handle)]
    ext.openWithOptionsSynoDictAPI.restype = u16
    ext.lookupOpenSynoDictAPI.argtypes = [handle, ctypes.c_char_p, p16,
                                          ctypes.c_char_p]
    ext.lookupOpenSynoDictAPI.restype = u16
    ext.lookupIntoSynoDictAPI.argtypes = [
        handle, ctypes.c_char_p, ctypes.c_char_p, size, ctypes.POINTER(ctypes.c_uint32),
        psize, ctypes.POINTER(ctypes.c_int)]
    ext.lookupIntoSynoDictAPI.restype = u16
    ext.lookupBatchSynoDictAPI.argtypes = [
        handle, ctypes.c_void_p, size, ctypes.c_char_p, size, psize, psize,
        psize]
    ext.lookupBatchSynoDictAPI.restype = u16
    ext.isStaleSynoDictAPI.argtypes = [handle, ctypes.POINTER(ctypes.c_int)]
    ext.isStaleSynoDictAPI.restype = u16
    ext.encodingSynoDictAPI.argtypes = [handle]
    ext.encodingSynoDictAPI.restype = ctypes.c_char_p
    ext.closeSynoDictAPI.argtypes = [handle]
    ext.closeSynoDictAPI.restype = None


_lib = _open_library(_SONAME)
_ext = _open_library(_EXT_SONAME)
_declare(_lib, _ext)
_lookup_open = _ext.lookupOpenSynoDictAPI
_lookup_batch = _ext.lookupBatchSynoDictAPI
_lookup_into = _ext.lookupIntoSynoDictAPI


def status_text(code):
    """The library's one-line meaning of a status code."""
    return _ext.statusTextSynoDictAPI(code).decode()


def _path(path):
    encoded = os.fsencode(path)
    if b"\0" in encoded:
        raise ValueError("path holds a NUL byte")
    return encoded


def _raw_word(word, encoding):
    if isinstance(word, bytes):
        raw = word
    elif isinstance(word, str):
        raw = word.encode(encoding)
    else:
        raise TypeError("a word is bytes or str, not %s" % type(word).__name__)
    if b"\0" in raw:
        raise ValueError("word holds a NUL byte")
    return raw


def _entries(word, count, answer, encoding):
    """The answer as a list; count 1 is the word alone, whatever it holds."""
    if count == 1:
        return [word]
    if isinstance(word, str):
        answer = answer.decode(encoding)
    return answer.split("/" if isinstance(answer, str) else b"/")


def _is_utf8(name):
    return name.replace("_", "-").upper() in ("UTF-8", "UTF8")


def _shown(name):
    """An encoding's name as a dictionary records it: "UTF-8", "GBK"."""
    return "UTF-8" if _is_utf8(name) else name.upper()


def _codec(name):
    """Python's name for an encoding iconv spells otherwise."""
    return "utf-8" if _is_utf8(name) else name.lower()


# A result buffer and a count per thread: allocating 32 KiB per call would
# cost more than the lookup itself.
_scratch = threading.local()


def _result_buffer(word_bytes):
    """This thread's (buffer, count) pair, the buffer large enough for a
    word of word_bytes."""
    try:
        pair = _scratch.pair
    except AttributeError:
        pair = _scratch.pair = (ctypes.create_string_buffer(RESULT_BUFFER_BYTES),
                                ctypes.c_uint16())
    if word_bytes >= len(pair[0]):
        pair = _scratch.pair = (ctypes.create_string_buffer(word_bytes + 1), pair[1])
    return pair


def lookup(dictionary, word, encoding=None):
    """Returns the synonyms of word, itself included, as a list, reading
    the dictionary file call by call (lookupSynoDictAPI).

    bytes words give bytes entries; str words are encoded with encoding
    (UTF-8 when None) and the entries decoded back. A word not in the
    dictionary gives [word]. Raises FileNotFoundError when no file exists
    at the path, SynoDictError (naming it) when the library cannot read it."""
    encoding = encoding or "utf-8"
    raw = _raw_word(word, encoding)
    buffer, count = _result_buffer(len(raw))
    status = _lib.lookupSynoDictAPI(_path(dictionary), raw, count, buffer)
    if status != _OK:
        raise SynoDictError(status, dictionary)
    if count.value == 0:
        raise FileNotFoundError(2, "no such dictionary file",
                                os.fsdecode(dictionary))
    return _entries(word, count.value, buffer.value, encoding)


class _Handle:
    """Owns one open SynoDict. Each lookup holds a reference to it for the
    length of its call into the library, so the handle is closed when the
    last of the Dictionary and the lookups in flight lets go of it, never
    under a lookup on another thread."""

    __slots__ = ("value",)

    def __init__(self):
        self.value = ctypes.c_void_p()

    def __del__(self):
        if self.value:
            _ext.closeSynoDictAPI(self.value)


class Dictionary:
    """A dictionary opened once and checked, answering from memory
    (thread-safe): the file mapped when it holds a stored answer index,
    else read whole. Use as a context manager, or call close(), once no
    other thread is inside a lookup on it: the memory goes at once.

    encoding: the encoding of str words, by default the one the file
    records, else UTF-8. The answer modes: every_line answers from every
    line that holds the word (not only the first 100), unique gives each
    entry once (the word, the words of its own lines, then the others),
    groups gives each answer as a list of its lines, each a list of
    entries. A file with a stored answer index is mapped and answered from
    there; copy=True reads it into memory instead, for a host that must
    never see SIGBUS when another program cuts the file short under it
    (a cp over it, not a build). Raises FileNotFoundError when no file
    exists at the path, SynoDictError (DICT_ERR_DAMAGED for a file that is
    not a well-formed dictionary) naming the path otherwise."""

    def __init__(self, path, encoding=None, every_line=False, unique=False, groups=False,
                 copy=False):
        self.path = path
        self._handle = None
        self._modes = ((_OPEN_EVERY_LINE if every_line else 0)
                       | (_OPEN_UNIQUE if unique else 0) | (_OPEN_GROUPS if groups else 0))
        self.groups = bool(groups)
        handle = _Handle()
        message = ctypes.create_string_buffer(_MESSAGE_BYTES)
        options = _OpenOptions()
        options.size = ctypes.sizeof(_OpenOptions)
        options.flags = self._modes | (_OPEN_COPY if copy else 0)
        options.message = ctypes.cast(message, ctypes.POINTER(ctypes.c_char))
        options.messageCapacity = len(message)
        status = _ext.openWithOptionsSynoDictAPI(_path(path), ctypes.byref(options),
                                                 ctypes.byref(handle.value))
        if status != _OK:
            if status == _ERR_FILE and not os.path.lexists(path):
                raise FileNotFoundError(2, "no such dictionary file",
                                        os.fsdecode(path))
            raise SynoDictError(status, path, diagnostic=_diagnostic(message.value))
        self._handle = handle
        # Any bytes a file holds there, no build's name among them, are
        # escaped: the name goes into messages a terminal shows.
        recorded = "".join(
            chr(b) if 0x20 < b < 0x7F else "\\x%02X" % b
            for b in _ext.encodingSynoDictAPI(handle.value))
        self.recorded_encoding = recorded or None
        self.encoding = encoding or (_codec(recorded) if recorded else "utf-8")

    def _live(self):
        handle = self._handle
        if handle is None:
            raise ValueError("the dictionary is closed")
        return handle

    def _raw(self, word):
        if word.__class__ is bytes and b"\0" not in word:
            return word
        return _raw_word(word, self.encoding)

    def _answer(self, raw):
        """The answer's bytes, count and found, by the handle's modes."""
        handle = self._live()
        try:
            buffer = _scratch.into
        except AttributeError:
            buffer = _scratch.into = ctypes.create_string_buffer(RESULT_BUFFER_BYTES)
        count, needed, found = ctypes.c_uint32(), ctypes.c_size_t(), ctypes.c_int()
        status = _lookup_into(handle.value, raw, buffer, len(buffer), count, needed, found)
        if status == _ERR_INVALID_ARGUMENT and needed.value > len(buffer):
            buffer = _scratch.into = ctypes.create_string_buffer(needed.value)
            status = _lookup_into(handle.value, raw, buffer, len(buffer), count, needed, found)
        if status != _OK:
            raise SynoDictError(status, self.path)
        return ctypes.string_at(buffer, needed.value - 1), count.value, found.value == 1

    def _shaped(self, word, answer, count):
        """An answer (bytes, or str for a str word) as the modes shape it."""
        if count == 1:
            return [[word]] if self.groups else [word]
        slash, tab = ("/", "\t") if isinstance(answer, str) else (b"/", b"\t")
        if self.groups:
            return [group.split(slash) for group in answer.split(tab)]
        return answer.split(slash)

    def found(self, word):
        """Whether word is a word of the dictionary: its answer then comes
        from its lines, even a group of one."""
        handle = self._live()
        count, needed, found = ctypes.c_uint32(), ctypes.c_size_t(), ctypes.c_int()
        status = _lookup_into(handle.value, self._raw(word), None, 0, count, needed, found)
        if status not in (_OK, _ERR_INVALID_ARGUMENT):
            raise SynoDictError(status, self.path)
        return found.value == 1

    def lookup(self, word):
        """The synonyms of word, itself included, as a list; [word] when
        it is not in the dictionary. With groups, a list of lists."""
        raw = self._raw(word)
        if self._modes:
            answer, count, _ = self._answer(raw)
            if raw is not word and count != 1:
                answer = answer.decode(self.encoding)
            return self._shaped(word, answer, count)
        buffer, count = _result_buffer(len(raw))
        handle = self._live()
        _lookup_open(handle.value, raw, count, buffer)
        if count.value == 1:
            return [word]
        if raw is word:
            return buffer.value.split(b"/")
        return buffer.value.decode(self.encoding).split("/")

    def lookup_many(self, words):
        """lookup() of every word of an iterable, in one crossing into the
        library per block of answers; a list of lists, each equal to what
        lookup() gives for its word (a word holding an LF or ending in a
        CR is answered alone, never split). A str or bytes is refused:
        it is one word, not an iterable of them."""
        self._live()
        if isinstance(words, (str, bytes, bytearray)):
            raise TypeError("lookup_many takes an iterable of words, not one %s"
                            % type(words).__name__)
        words = words if isinstance(words, list) else list(words)
        if not words:
            return []
        encoding = self.encoding
        try:
            data = b"\n".join(words)
            text = False
        except TypeError:
            text = all(isinstance(w, str) for w in words)
            if text:
                data = "\n".join(words).encode(encoding)
            else:
                data = b"\n".join([_raw_word(w, encoding) for w in words])
        if (data.count(b"\n") != len(words) - 1 or b"\r\n" in data
                or data.endswith(b"\r")):
            # The batch call splits at LF and drops a CR before it; a word
            # holding either is in no dictionary and, as lookup() answers
            # it, comes back alone: an empty word stands in for it.
            raws = [_raw_word(w, encoding) for w in words]
            data = b"\n".join(b"" if b"\n" in r or r.endswith(b"\r") else r
                               for r in raws)
        if b"\0" in data:
            raise ValueError("word holds a NUL byte")
        data += b"\n"
        # Room for the longest answer line, that of a word answered alone;
        # the whole input bounds the word, and is cheaper to take than its
        # longest line until it grows large.
        longest = len(data) if len(data) < (1 << 22) else max(map(len, data.split(b"\n")))
        capacity = max(_BATCH_LINE_BYTES + longest, 1 << 18)
        out = ctypes.create_string_buffer(capacity)
        results = []
        # The answers are acyclic lists of strings: collector passes over
        # them while they pile up find nothing, and cost a third of the call.
        collecting = gc.isenabled()
        gc.disable()
        try:
            self._answer_batch(data, words, text, out, capacity, results)
        finally:
            if collecting:
                gc.enable()
        return results

    def _answer_batch(self, data, words, text, out, capacity, results):
        encoding = self.encoding
        append = results.append
        consumed, written, answered = (ctypes.c_size_t(), ctypes.c_size_t(),
                                       ctypes.c_size_t())
        base = ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p).value
        handle = self._live()
        done = 0
        shaped = self._shaped
        while done < len(data):
            status = _lookup_batch(handle.value, base + done, len(data) - done, out,
                                   capacity, consumed, written, answered)
            if status == _ERR_INVALID_ARGUMENT and answered.value == 0 and self._modes:
                # An answer of every line longer than the room: alone.
                append(self.lookup(words[len(results)]))
                done = data.index(b"\n", done) + 1
                continue
            if status != _OK or answered.value == 0:
                raise SynoDictError(status, self.path)
            done += consumed.value
            block = ctypes.string_at(out, written.value)
            start = len(results)
            batch = words[start:start + answered.value]
            if text:
                lines = block.decode(encoding).split("\n")
                for word, line in zip(batch, lines):
                    count, _, answer = line.partition("\t")
                    append(shaped(word, answer, 1 if count == "1" else 2))
            else:
                lines = block.split(b"\n")
                for word, line in zip(batch, lines):
                    count, _, answer = line.partition(b"\t")
                    if count == b"1":
                        append(shaped(word, answer, 1))
                    elif word.__class__ is bytes:
                        append(shaped(word, answer, 2))
                    else:
                        append(shaped(word, answer.decode(encoding), 2))

    @property
    def stale(self):
        """True when the path may now name other content than was read
        (it was rebuilt, rewritten in place or removed): open a new
        Dictionary then."""
        stale = ctypes.c_int(0)
        status = _ext.isStaleSynoDictAPI(self._live().value, ctypes.byref(stale))
        if status != _OK:
            raise SynoDictError(status, self.path)
        return bool(stale.value)

    def close(self):
        """Releases the dictionary: at once, or, while other threads are
        inside a lookup on it, as the last of them returns. Lookups
        afterwards raise ValueError."""
        self._handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()



_FORMATS = {"lines": 0, "mythes": 1, "solr": 2}


def fold(word):
    """word as a dictionary built with fold=True stores it: NFC, then full
    case folding ("Straße" -> "strasse"). str gives str, bytes (UTF-8)
    bytes; ValueError for bytes that are not UTF-8."""
    raw = word.encode("utf-8") if isinstance(word, str) else bytes(word)
    length = ctypes.c_size_t(0)
    capacity = 4 * len(raw) + 16
    for _ in range(2):
        out = ctypes.create_string_buffer(capacity)
        status = _ext.foldSynoDictAPI(raw, out, capacity, ctypes.byref(length))
        if status == _OK:
            folded = out.raw[:length.value]
            return folded.decode("utf-8") if isinstance(word, str) else folded
        if status != _ERR_INVALID_ARGUMENT or length.value < capacity:
            break
        capacity = length.value + 1
    if status == _ERR_INVALID_ARGUMENT:
        raise ValueError("%r is not UTF-8 text without a NUL" % (word,))
    raise SynoDictError(status, word)


def build(source, dictionary, encoding=None, source_encoding=None,
          skip_bad_lines=False, max_faults=20, format="lines", strict_words=False,
          fold=None, skip_bad_words=False, index=True):
    """Compiles the synonym source file (or a list of them, one after
    another) into the dictionary file atomically, with the limits the
    format allows, and returns a BuildReport.

    encoding is the dictionary's: "utf-8", a double-byte encoding such as
    "gbk" (recorded in the file, for str lookups), or "none" for the
    double-byte rules without a recorded name. source_encoding is the
    sources': "auto" (a byte order mark, else UTF-8, else a fault naming
    what the source looks like) or a name iconv knows, converted from;
    without either, it is "auto" and the dictionary UTF-8. format is
    "lines", "mythes" or "solr". With skip_bad_lines, lines with a fault
    are left out and reported in the report's faults. Raises SynoDictError
    naming the file, line, column and fault, with .faults holding the
    first max_faults faults; ValueError for an encoding or format the
    library refuses; OSError when a source cannot be read.

    Without encoding, the dictionary is UTF-8 and built under the phrase
    rules: a word is any run of characters but "/", TAB and the other
    control characters ("ice cream", "well-known"), trimmed, inner runs of
    spaces made one; strict_words gives the UTF-8 rules (letters, digits
    and multi-byte characters). fold=True (phrase rules) stores every word
    NFC-normalised and case-folded, so that answers come back folded and a
    Dictionary folds its queries; fold=False never folds; the default folds
    a MyThes thesaurus alone. skip_bad_words (phrase rules) leaves out a
    bad word alone and keeps the rest of its line. index=False writes no
    stored answer index (which takes about two to three times the rest of
    the file): a Dictionary then works every answer out when it opens the
    file, instead of mapping it."""
    sources = [source] if isinstance(source, (str, bytes, os.PathLike)) else list(source)
    if not sources:
        raise ValueError("no source to build")
    if format not in _FORMATS:
        raise ValueError("unknown format %r (lines, mythes or solr)" % (format,))
    phrases = encoding is None and not strict_words
    if (fold or skip_bad_words) and not phrases:
        raise ValueError("fold and skip_bad_words need the phrase rules: a UTF-8 "
                         "dictionary without encoding or strict_words")
    if skip_bad_lines and skip_bad_words:
        raise ValueError("skip_bad_lines or skip_bad_words, not both")
    options = _BuildOptions()
    options.size = ctypes.sizeof(_BuildOptions)
    options.flags = _BUILD_EXTENDED_LIMITS
    options.format = _FORMATS[format]
    if skip_bad_lines:
        options.flags |= _BUILD_SKIP_BAD_LINES
    if skip_bad_words:
        options.flags |= _BUILD_SKIP_BAD_WORDS
    if not index:
        options.flags |= _BUILD_NO_INDEX
    if fold:
        options.flags |= _BUILD_FOLD
    elif fold is not None and phrases:
        options.flags |= _BUILD_NO_FOLD
    if phrases:
        options.encoding = _UTF8_PHRASES
    if encoding is not None and encoding != "none":
        options.encoding = _UTF8 if _is_utf8(encoding) else _DOUBLE_BYTE
        name = _shown(encoding)
        if len(name) > _ENCODING_NAME_BYTES:
            raise ValueError("encoding name %r is too long" % encoding)
        options.encodingName = name.encode("ascii")
    if source_encoding is not None:
        options.sourceEncoding = source_encoding.encode("ascii")
    elif encoding is None:
        options.sourceEncoding = b"auto"
    records = (_Fault * max(1, max_faults))()
    origins = (ctypes.c_uint32 * len(records))()
    report = _BuildReport()
    report.size = ctypes.sizeof(_BuildReport)
    report.faults = records
    report.faultCapacity = len(records)
    report.faultSources = origins
    paths = (ctypes.c_char_p * len(sources))(*[_path(s) for s in sources])
    status = _ext.buildSourcesSynoDictAPI(
        paths, len(sources), _path(dictionary), ctypes.byref(options),
        ctypes.byref(report))
    faults = [Fault(r.line, r.column, r.offset,
                    r.text.decode("utf-8", "replace"), r.status, r.kind,
                    sources[origins[i]])
              for i, r in enumerate(records[:report.faultCount])]
    total = report.faultTotal
    if status != _OK:
        if status == _ERR_INVALID_ARGUMENT:
            # Every other argument is this module's own: the library
            # refused a name or the format, and says why when it can.
            reason = _diagnostic(report.message)
            if encoding is not None and (not reason or _shown(encoding) in reason):
                raise ValueError("a dictionary cannot record the encoding %s: %s"
                                 % (ascii(encoding), reason or "not a name it records"))
            raise ValueError(reason or "the library refused the options")
        if status == _ERR_FILE and not faults:
            message = _diagnostic(report.message) or ""
            if "No such file" in message:
                missing = next((s for s in sources if not os.path.exists(s)), sources[0])
                raise FileNotFoundError(2, "No such file or directory", missing)
        if faults or status in _SOURCE_STATUSES:
            raise SynoDictError(status, sources[0] if len(sources) == 1 else None,
                                faults, total)
        raise SynoDictError(status, dictionary, diagnostic=_diagnostic(report.message))
    return _report(report, total if skip_bad_lines or skip_bad_words else 0, faults)


def _report(report, skipped=0, faults=()):
    return BuildReport(report.sourceLines, report.storedLines, report.prefixes,
                       report.postings, report.bytes, skipped, list(faults),
                       tuple(report.counts))


def reindex(dictionary, index=True):
    """Checks the dictionary file whole, then replaces it atomically (as
    build replaces one) by the same content with a fresh stored answer
    index, or with index=False without one, and returns a BuildReport
    (stored_lines, prefixes, postings, bytes, counts[10] the index's
    bytes). Raises SynoDictError (DICT_ERR_DAMAGED for a file that fails
    the check, which stays as it is) naming the path, FileNotFoundError
    when no file exists there."""
    options = _BuildOptions()
    options.size = ctypes.sizeof(_BuildOptions)
    options.flags = 0 if index else _BUILD_NO_INDEX
    report = _BuildReport()
    report.size = ctypes.sizeof(_BuildReport)
    status = _ext.reindexSynoDictAPI(_path(dictionary), ctypes.byref(options),
                                     ctypes.byref(report))
    if status != _OK:
        if status == _ERR_FILE and not os.path.lexists(dictionary):
            raise FileNotFoundError(2, "no such dictionary file", os.fsdecode(dictionary))
        raise SynoDictError(status, dictionary, diagnostic=_diagnostic(report.message))
    return _report(report)


_RULES = {_DOUBLE_BYTE: "double-byte", _UTF8: "utf-8", _UTF8_PHRASES: "utf-8 phrases"}


def check(dictionary, trailer_only=False):
    """Checks the dictionary file against every rule of the format (with
    trailer_only, reads its trailer alone: no walk, no hash) and returns a
    CheckReport. Raises SynoDictError naming the path: DICT_ERR_DAMAGED,
    its diagnostic the fault and its offset, for a file that fails;
    FileNotFoundError when no file exists there."""
    options = _CheckOptions()
    options.size = ctypes.sizeof(_CheckOptions)
    options.flags = _CHECK_TRAILER_ONLY if trailer_only else 0
    report = _CheckReport()
    report.size = ctypes.sizeof(_CheckReport)
    status = _ext.checkSynoDictAPI(_path(dictionary), ctypes.byref(options),
                                   ctypes.byref(report))
    if status != _OK:
        fault = report.fault.decode("utf-8", "replace")
        if status == _ERR_FILE and not os.path.lexists(dictionary):
            raise FileNotFoundError(2, "no such dictionary file", os.fsdecode(dictionary))
        if status == _ERR_DAMAGED:
            fault = "damaged at offset %d: %s" % (report.faultOffset, fault)
        raise SynoDictError(status, dictionary, diagnostic=fault)
    # Any bytes a file holds there are escaped, as for a Dictionary's.
    name = "".join(chr(b) if 0x20 < b < 0x7F else "\\x%02X" % b for b in report.encodingName)
    walked = not trailer_only
    return CheckReport(
        report.bytes, report.contentBytes, report.trailerVersion,
        _RULES.get(report.encoding, "rules %d" % report.encoding), name or None,
        bool(report.flags & _CHECKED_EXTENDED_LIMITS), bool(report.flags & _CHECKED_FOLDED),
        report.unicodeVersion.decode("ascii", "replace") or None, report.hash,
        report.prefixes if walked else None, report.postings if walked else None,
        report.lines if walked else None,
        report.indexOffset, report.indexBytes, report.indexVersion)
