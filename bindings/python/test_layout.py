"""The module's ctypes structures and constants against the public headers.

The expectations come from the headers themselves: every struct they define
and every constant, laid out and evaluated by a C program generated from
them and compiled with SYNODICT_C_COMPILER (else cc). A structure of the
module is named as its struct without "SynoDict" and with a leading "_"
(SynoDictBuildReport: _BuildReport); a constant as its macro without
"SYNODICT_" or "DICT_", with or without a leading "_".
"""
import ctypes
import os
import re
import shlex
import subprocess
import tempfile
import unittest

import synodict

HEADER = os.environ.get("SYNODICT_HEADER", "include/synodict.h")
INCLUDE = os.path.dirname(os.path.abspath(HEADER))
HEADERS = ["synodict.h", "synodict_ext.h"]
COMPILER = shlex.split(os.environ.get("SYNODICT_C_COMPILER") or "cc")
# Names of module constants that must each stand for a header macro.
PREFIXES = ("BUILD_", "OPEN_", "ERR_", "FAULT_", "DOUBLE_BYTE", "UTF8", "ENCODING_NAME",
            "BATCH_LINE")


def structs(text):
    """{name: [field, ...]} of every `typedef struct Name { ... } Name;`."""
    found = {}
    for name, body in re.findall(r"typedef struct (\w+) \{(.*?)\} \1;", text, re.S):
        body = re.sub(r"/\*.*?\*/", "", body, flags=re.S)
        # A field is a name before its ";" (an array's after its size), or
        # a function pointer's in "(*name)(...)".
        found[name] = [pointer or plain for pointer, plain in re.findall(
            r"\(\s*\*\s*(\w+)\s*\)\s*\([^;]*\)\s*;|(\w+)\s*(?:\[[^\]]*\])?\s*;", body)]
    return found


def constants(text):
    """Names of the object-like macros that hold a value."""
    names = []
    for name, value in re.findall(r"^#define\s+(\w+)[ \t]+([^\n]+)", text, re.M):
        value = re.sub(r"/\*.*", "", value).strip()
        if re.match(r"^[(\d]", value):
            names.append(name)
    return names


def measure():
    """What the C compiler makes of the headers: ({struct: (size, align,
    [(field, offset, size)])}, {macro: value})."""
    text = ""
    for header in HEADERS:
        with open(os.path.join(INCLUDE, header)) as f:
            text += f.read()
    lines = ["#include <stddef.h>", "#include <stdio.h>"]
    lines += ['#include "%s"' % h for h in HEADERS]
    lines.append("int main(void) {")
    for name, fields in structs(text).items():
        lines.append('  printf("struct %s %%zu %%zu\\n", sizeof(%s), _Alignof(%s));'
                     % (name, name, name))
        for field in fields:
            lines.append('  printf("field %s %s %%zu %%zu\\n", offsetof(%s, %s), '
                         "sizeof(((%s *)0)->%s));" % (name, field, name, field, name, field))
    for name in constants(text):
        lines.append('  printf("define %s %%lld\\n", (long long)(%s));' % (name, name))
    lines += ["  return 0;", "}"]
    # The compiler and the program run without the sanitizer's runtime that
    # a sanitized build preloads into python.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, "layout.c")
        program = os.path.join(tmp, "layout")
        with open(source, "w") as f:
            f.write("\n".join(lines) + "\n")
        subprocess.run(COMPILER + ["-std=c11", "-I", INCLUDE, source, "-o",
                                         program], check=True, env=env)
        output = subprocess.run([program], check=True, capture_output=True, text=True,
                                env=env).stdout
    layouts, values = {}, {}
    for line in output.splitlines():
        kind, name, *rest = line.split()
        if kind == "struct":
            layouts[name] = (int(rest[0]), int(rest[1]), [])
        elif kind == "field":
            layouts[name][2].append((rest[0], int(rest[1]), int(rest[2])))
        else:
            values[name] = int(rest[0])
    return layouts, values


class LayoutTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.layouts, cls.values = measure()

    def test_headers_define_structs_and_constants(self):
        # The parse of the headers finds what they hold.
        self.assertIn("SynoDictBuildReport", self.layouts)
        # The check report's third version, the stored answer index's.
        self.assertIn("indexVersion", [f[0] for f in self.layouts["SynoDictCheckReport"][2]])
        self.assertIn("SYNODICT_BUILD_IN_PLACE", self.values)

    def test_structures_match_the_header(self):
        checked = 0
        for name, (size, align, fields) in self.layouts.items():
            cls = getattr(synodict, "_" + name[len("SynoDict"):], None)
            if cls is None:
                continue
            checked += 1
            with self.subTest(struct=name):
                self.assertEqual([f[0] for f in cls._fields_], [f[0] for f in fields])
                for field, offset, field_size in fields:
                    member = getattr(cls, field)
                    self.assertEqual((member.offset, member.size), (offset, field_size), field)
                self.assertEqual(ctypes.sizeof(cls), size)
                self.assertEqual(ctypes.alignment(cls), align)
        # Every ctypes structure of the module stands for a struct of the
        # headers.
        declared = {n for n, v in vars(synodict).items()
                    if isinstance(v, type) and issubclass(v, ctypes.Structure)}
        self.assertEqual(declared - {"_" + n[len("SynoDict"):] for n in self.layouts}, set())
        self.assertEqual(checked, len(declared))

    def test_constants_match_the_header(self):
        by_name, matched = {}, []
        for macro, value in self.values.items():
            for prefix in ("SYNODICT_", "DICT_", ""):
                if macro.startswith(prefix):
                    rest = macro[len(prefix):]
                    by_name.setdefault(rest, (macro, value))
                    by_name.setdefault("_" + rest, (macro, value))
        for name, value in vars(synodict).items():
            if not isinstance(value, int) or isinstance(value, bool):
                continue
            bare = name.lstrip("_")
            if name in by_name:
                matched.append(name)
                with self.subTest(constant=name):
                    self.assertEqual(value, by_name[name][1], by_name[name][0])
            elif bare.startswith(PREFIXES):
                self.fail("%s stands for no macro of the headers" % name)
        # The flags and sizes the module passes are among those compared.
        self.assertTrue({"_BUILD_IN_PLACE", "_UTF8", "RESULT_BUFFER_BYTES"} <= set(matched),
                        matched)
        codes = {v: m for m, v in self.values.items() if m.startswith("DICT_")}
        self.assertEqual(synodict.STATUS_NAMES, codes)


if __name__ == "__main__":
    unittest.main()
