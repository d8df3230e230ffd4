"""Python access to libsynodict, the synonym dictionary library.

    import synodict
    lines = synodict.build("english.txt", "english.dict")
    synodict.lookup("english.dict", b"large")
        -> [b'big', b'large', b'huge', b'vast', b'enormous', b'wide', b'broad']
    synodict.lookup("chinese.dict", "高兴", encoding="gbk")
        -> ['快乐', '高兴', '愉快', '开心', '兴奋', '喜悦']

Words are bytes unless an encoding is given; the library itself converts
nothing. The shared library is the one SYNODICT_LIBRARY names, when that
is set; otherwise the one of this module's own install tree, else the one
the system's dynamic loader finds.
"""
import ctypes
import os

__all__ = ["build", "lookup", "SynoDictError", "STATUS_NAMES",
           "RESULT_BUFFER_BYTES"]

RESULT_BUFFER_BYTES = 32768
_SONAME = "libsynodict.so.1"

# code: (name, meaning). A test holds this table against synodict.h.
STATUS_NAMES = {
    0: ('DICT_OK', 'success'),
    1: ('DICT_ERR_NO_MEMORY', 'a memory allocation failed'),
    2181: ('DICT_ERR_FILE', 'a file cannot be opened or read, or the dictionary file cannot be locked'),
    2182: ('DICT_ERR_CREATE', 'the dictionary file cannot be created'),
    2183: ('DICT_ERR_WRITE', 'writing the dictionary file failed'),
    2211: ('DICT_ERR_TOO_MANY_PREFIXES', 'the source has more distinct two-byte word prefixes than a dictionary may hold'),
    2213: ('DICT_ERR_BAD_SOURCE', 'the source holds an invalid byte or an empty word'),
    2214: ('DICT_ERR_TOO_MANY_LINES', 'the source has more than 65,535 lines'),
    2215: ('DICT_ERR_TOO_MANY_WORDS', 'more than 65,535 words of the source share one two-byte prefix'),
    2216: ('DICT_ERR_LINE_TOO_LONG', 'a source line holds more than 32,767 bytes without its CRs'),
    2217: ('DICT_ERR_TOO_LARGE', 'the dictionary would be larger than 4 GiB'),
    2218: ('DICT_ERR_INVALID_ARGUMENT', 'a required pointer is NULL or an argument is out of range'),
    2219: ('DICT_ERR_DAMAGED', 'the file is not a well-formed dictionary or does not match its hash'),
    2220: ('DICT_ERR_NOT_REGULAR_FILE', 'the dictionary path names something other than a regular file'),
}


class SynoDictError(Exception):
    """A library call returned a status other than DICT_OK.

    code is the status number, name its DICT_* name, and line_count what
    the library reported for a build (for a bad source, the 0-based line
    of the fault) or None where it reported none."""

    def __init__(self, code, line_count=None, path=None):
        self.code = code
        self.name, meaning = STATUS_NAMES.get(code, ("status %d" % code, ""))
        self.line_count = line_count
        message = "%s: %s" % (self.name, meaning) if meaning else self.name
        if path is not None:
            message = "%s: %s" % (os.fsdecode(path), message)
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
            raise ImportError("SYNODICT_LIBRARY is %r, but %s does not exist"
                              % (override, path))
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


def _load():
    lib = _open_library(_SONAME)
    lib.createSynoDictAPI.argtypes = [
        ctypes.c_char_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_uint16)]
    lib.createSynoDictAPI.restype = ctypes.c_uint16
    lib.lookupSynoDictAPI.argtypes = [
        ctypes.c_char_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_uint16),
        ctypes.c_char_p]
    lib.lookupSynoDictAPI.restype = ctypes.c_uint16
    return lib


_lib = _load()


def _path(path):
    encoded = os.fsencode(path)
    if b"\0" in encoded:
        raise ValueError("path holds a NUL byte")
    return encoded


def build(source, dictionary):
    """Compiles the synonym source file into the dictionary file and returns
    the number of source lines. Raises SynoDictError on failure."""
    lines = ctypes.c_uint16(0)
    status = _lib.createSynoDictAPI(_path(source), _path(dictionary),
                                    ctypes.byref(lines))
    if status != 0:
        raise SynoDictError(status, lines.value, source)
    return lines.value


def lookup(dictionary, word, encoding=None):
    """Returns the synonyms of word, itself included, as a list.

    Without an encoding, word is bytes and so are the entries; with one,
    word is str, encoded to the dictionary's encoding, and the entries are
    decoded back. A word not in the dictionary gives [word]. Raises
    FileNotFoundError when no file exists at the path, SynoDictError when
    the library cannot read it."""
    if encoding is None:
        if not isinstance(word, bytes):
            raise TypeError("word must be bytes when no encoding is given")
        raw = word
    else:
        raw = word.encode(encoding)
    if b"\0" in raw:
        raise ValueError("word holds a NUL byte")
    buffer = ctypes.create_string_buffer(max(RESULT_BUFFER_BYTES, len(raw) + 1))
    count = ctypes.c_uint16(0)
    status = _lib.lookupSynoDictAPI(_path(dictionary), raw,
                                    ctypes.byref(count), buffer)
    if status != 0:
        raise SynoDictError(status, None, dictionary)
    if count.value == 0:
        raise FileNotFoundError(2, "no such dictionary file",
                                os.fsdecode(dictionary))
    entries = buffer.value.split(b"/")
    if encoding is None:
        return entries
    return [entry.decode(encoding) for entry in entries]
