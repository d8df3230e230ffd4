"""The version and the modules of the synodict package.

The version is the project's, from project(VERSION) in the source tree's
CMakeLists.txt, or from the paths module that an install tree's copy of
these sources carries. That module goes into the package too, so that the
installed module finds that tree's libraries."""
import os
import re

from setuptools import setup

HERE = os.path.dirname(os.path.abspath(__file__))
PATHS = os.path.join(HERE, "_synodict_paths.py")


def version():
    if os.path.exists(PATHS):
        constants = {}
        with open(PATHS, encoding="utf-8") as f:
            exec(f.read(), constants)
        return constants["VERSION"]
    with open(os.path.join(HERE, "..", "..", "CMakeLists.txt"), encoding="utf-8") as f:
        match = re.search(r"project\(\s*synodict\s+VERSION\s+([0-9.]+)", f.read())
    if match is None:
        raise SystemExit("no project(synodict VERSION ...) in ../../CMakeLists.txt")
    return match.group(1)


setup(version=version(),
      py_modules=["synodict"] + (["_synodict_paths"] if os.path.exists(PATHS) else []))
