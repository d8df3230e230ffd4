"""How the synodict module finds its shared libraries, each case in a
fresh interpreter with a clean environment.

SYNODICT_MODULE_DIR is the folder of synodict.py; SYNODICT_BUILT_LIBRARIES
the built libsynodict and libsynodict-ext, separated by the path separator."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

MODULE_DIR = os.environ["SYNODICT_MODULE_DIR"]
LIBRARIES = os.environ["SYNODICT_BUILT_LIBRARIES"].split(os.pathsep)
SONAMES = ["libsynodict.so.1", "libsynodict-ext.so.1"]
REPORT = "import os, synodict; print(os.path.realpath(synodict._lib._name))"


def run(module_dir, env_extra, code=REPORT):
    env = {k: v for k, v in os.environ.items()
           if k not in ("SYNODICT_LIBRARY", "LD_LIBRARY_PATH", "PYTHONPATH")}
    env.update(env_extra)
    env["PYTHONPATH"] = module_dir
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    return subprocess.run([sys.executable, "-c", code], env=env,
                          capture_output=True, text=True)


def install_tree(root, libdir, recorded):
    """The module in ROOT/lib/python3/dist-packages, the libraries in
    ROOT/libdir, and a paths module that records `recorded`."""
    module_dir = os.path.join(root, "lib", "python3", "dist-packages")
    os.makedirs(module_dir)
    shutil.copy(os.path.join(MODULE_DIR, "synodict.py"), module_dir)
    with open(os.path.join(module_dir, "_synodict_paths.py"), "w") as f:
        f.write("LIBDIR = %r\nVERSION = '0'\n" % recorded)
    os.makedirs(os.path.join(root, libdir), exist_ok=True)
    for library, soname in zip(LIBRARIES, SONAMES):
        shutil.copy(library, os.path.join(root, libdir, soname))
    return module_dir


class LoaderTest(unittest.TestCase):
    def test_finds_the_library_of_its_own_tree(self):
        cases = [
            # library folder under the tree, what the paths module records
            ("lib", "../.."),
            ("lib/x86_64-linux-gnu", "../../x86_64-linux-gnu"),
            ("lib", "ABSOLUTE"),
        ]
        for libdir, recorded in cases:
            with self.subTest(libdir=libdir, recorded=recorded), \
                    tempfile.TemporaryDirectory() as root:
                root = os.path.realpath(root)
                if recorded == "ABSOLUTE":
                    recorded = os.path.join(root, libdir)
                result = run(install_tree(root, libdir, recorded), {})
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.strip(),
                                 os.path.join(root, libdir, SONAMES[0]))

    def test_an_override_that_names_no_loadable_file_is_an_error(self):
        with tempfile.TemporaryDirectory() as root:
            not_a_library = os.path.join(root, "libsynodict.so.1")
            with open(not_a_library, "w") as f:
                f.write("not a library\n")
            cases = [
                # SYNODICT_LIBRARY, what the error says
                (os.path.join(root, "missing", "libsynodict.so.1"), "does not exist"),
                (not_a_library, "cannot load"),
                (root, root + " is not a file"),
            ]
            # The tree's own library would load: the override still wins.
            module_dir = install_tree(root, "lib", "../..")
            for override, message in cases:
                with self.subTest(override=override):
                    result = run(module_dir, {"SYNODICT_LIBRARY": override})
                    self.assertNotEqual(result.returncode, 0)
                    self.assertIn("ImportError", result.stderr)
                    self.assertIn(message, result.stderr)
                    self.assertIn(override, result.stderr)


if __name__ == "__main__":
    unittest.main()
