#!/usr/bin/env bash
# Packaging, as users take the library. A Release build installed with
# `cmake --install --prefix` into a private tree: a C program built through
# pkg-config, CMake projects through find_package (with and without the ext
# component), the installed tool and the Python package in a virtual
# environment all look a word up with no environment variable set. Then the
# .debs: lintian without errors, installed, run (with pkg-config and CMake
# consumers), purged. Everything it makes goes, also when a check fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
jobs=$(nproc)
work=$(mktemp -d /tmp/synodict-package.XXXXXX)
installed=()

# dpkg does not wait for its lock; another package job may hold it briefly.
dpkg_retry() {
  local out
  for _ in $(seq 60); do
    if out=$(dpkg "$@" 2>&1); then return 0; fi
    case $out in *lock*) sleep 2 ;; *) echo "$out"; return 1 ;; esac
  done
  echo "$out"; return 1
}
cleanup() {
  if [ ${#installed[@]} -gt 0 ]; then dpkg_retry -P "${installed[@]}" >/dev/null || true; fi
  # pip builds in the source folder; its leftovers are not ours to keep.
  rm -rf "$work" "$root/bindings/python/build" "$root"/bindings/python/*.egg-info
}
trap cleanup EXIT

fail() { echo "FAILED: $*"; exit 1; }
answer='big/large/huge/vast/enormous/wide/broad'
expect_example() {  # PROGRAM: run it on the English example, no environment
  env -u LD_LIBRARY_PATH "$1" examples/english.txt "$work/example.dict" large |
    grep -q $'large\t7\t'"$answer" || fail "$1"
  echo "ok: $1"
}

echo "-- release build, installed with --prefix at install time"
prefix=$work/prefix
cmake -S . -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DSYNODICT_BUILD_TESTS=OFF >/dev/null
cmake --build "$work/build" -j "$jobs" >/dev/null
cmake --install "$work/build" --prefix "$prefix" >/dev/null
libdir=$prefix/lib
for f in "$libdir/libsynodict.so" "$libdir/libsynodict.so.1" "$libdir/libsynodict-ext.so" \
         "$libdir/libsynodict-ext.so.1" "$prefix/include/synodict.h" \
         "$prefix/include/synodict_ext.h" "$prefix/bin/synodict" \
         "$libdir/pkgconfig/synodict.pc" "$libdir/pkgconfig/synodict-ext.pc" \
         "$libdir/cmake/synodict/synodictConfig.cmake" \
         "$prefix/share/man/man1/synodict.1.gz" "$prefix/share/man/man5/synodict-format.5.gz"; do
  [ -e "$f" ] || fail "missing from the install: $f"
done
# A page for every exported function, each rendering without a warning.
for map in src/api/libsynodict.map src/ext/libsynodict-ext.map; do
  while read -r name; do
    page=$prefix/share/man/man3/$name.3.gz
    [ -e "$page" ] || fail "no man page for $name"
    warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man $name: $warnings"
  done < <(sed -n 's/^ *\([A-Za-z_][A-Za-z0-9_]*\);$/\1/p' "$map")
done
for page in "$prefix/share/man/man5/synodict-format.5.gz" "$prefix/share/man/man1/synodict.1.gz" \
            "$prefix"/share/man/man3/synodict-fts5.3.gz "$prefix"/share/man/man3/synodict_status.3.gz; do
  [ -e "$page" ] || [[ $page == *man3* && ! -e $libdir/sqlite3/libsynodict-fts5.so ]] ||
    fail "no man page $page"
  [ ! -e "$page" ] || [ -z "$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)" ] ||
    fail "man $page warns"
done
pg_page=$prefix/share/man/man7/synodict-postgresql.7.gz
if [ -e "$libdir/postgresql/15/lib/synodict.so" ]; then
  [ -e "$pg_page" ] || fail "no man page $pg_page"
  [ -z "$(MANWIDTH=80 man --warnings -E UTF-8 -l "$pg_page" 2>&1 >/dev/null)" ] || fail "man $pg_page warns"
fi
echo "ok: a man page for every exported function, the file format and the SQL interface"

env -u LD_LIBRARY_PATH "$prefix/bin/synodict" build examples/english.txt "$work/english.dict"
env -u LD_LIBRARY_PATH "$prefix/bin/synodict" lookup "$work/english.dict" large |
  grep -qx "$answer" || fail "the installed tool"
echo "ok: the installed tool"
# The SQLite extension, where it is built, loads with its tree's libraries
# and finds a document by a synonym of the query word.
fts5=$libdir/sqlite3/libsynodict-fts5.so
fts5_query() {  # EXTENSION DICT: the rows a query for "large" finds
  sqlite3 :memory: ".load $1" "SELECT synodict_status('$2');" \
    "CREATE VIRTUAL TABLE docs USING fts5(body, tokenize = \"synodict '$2'\");" \
    "INSERT INTO docs VALUES ('a big house'), ('a small car');" \
    "SELECT body FROM docs WHERE docs MATCH 'large';"
}
if [ -e "$fts5" ]; then
  [ "$(unset LD_LIBRARY_PATH; fts5_query "${fts5%.so}" "$work/english.dict")" = $'ok\na big house' ] ||
    fail "the installed SQLite extension"
  echo "ok: the installed SQLite extension"
  # The C example finds it through find_package(synodict CONFIG COMPONENTS fts5).
  cmake -S examples/sqlite -B "$work/cmake-sqlite" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$work/cmake-sqlite" >/dev/null
  env -u LD_LIBRARY_PATH "$work/cmake-sqlite/synonym_search" "$work/sqlite.dict" large |
    grep -q 'the \[big\] dog' || fail "examples/sqlite against the install tree"
  echo "ok: examples/sqlite through the fts5 component"
  # The README's shell transcript, verbatim but for the install prefix:
  # every command's output as shown, stderr in its place.
  mkdir -p "$work/transcript"
  python3 - README.md "$prefix" "$libdir" "$work/transcript" <<'EOF' || fail "the README's SQLite transcript"
import os, pathlib, re, subprocess, sys
readme, prefix, libdir, cwd = sys.argv[1:]
section = pathlib.Path(readme).read_text().split("\n## Synonym search in SQLite\n", 1)[1]
lines = re.search(r"^```console\n(.*?)^```$", section, re.S | re.M).group(1).splitlines()
env = dict(os.environ, PATH=f"{prefix}/bin:" + os.environ["PATH"])
env.pop("LD_LIBRARY_PATH", None)
steps, sql, banner = [], [], False
for line in lines:
    if line.startswith("$ sqlite3"):
        banner = True
    elif line.startswith("$ "):
        steps.append([["bash", "-c", line[2:]], None, []])
    elif line.startswith("sqlite> "):
        if banner:
            steps.append([["stdbuf", "-oL", "sqlite3"], sql, []])
            banner = False
        sql.append(line[8:].replace("/usr/local/lib/sqlite3/", f"{libdir}/sqlite3/"))
    elif not banner:
        steps[-1][2].append(line)
ok = True
for command, stdin, expected in steps:
    run = subprocess.run(command, input="\n".join(stdin) + "\n" if stdin else None, cwd=cwd,
                         env=env, text=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if run.stdout.splitlines() != expected or run.returncode != 0:
        ok = False
        print(f"{command[-1]}: exit {run.returncode}, printed:\n{run.stdout}expected:")
        print("\n".join(expected))
sys.exit(0 if ok else 1)
EOF
  echo "ok: the README's SQLite transcript"
fi

echo "-- examples through pkg-config"
mkdir -p "$work/pc"
pc() { PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config "$@"; }
rpath=-Wl,-rpath,$(pc --variable=libdir synodict)
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Wpedantic -Werror examples/quickstart.c \
  $(pc --cflags --libs synodict) "$rpath" -o "$work/pc/quickstart"
# shellcheck disable=SC2046
c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror examples/quickstart.cc \
  $(pc --cflags --libs synodict) "$rpath" -o "$work/pc/quickstart_cxx"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Wpedantic -Werror examples/quickstart_ext.c \
  $(pc --cflags --libs synodict synodict-ext) "$rpath" -o "$work/pc/quickstart_ext"
for p in quickstart quickstart_cxx quickstart_ext; do expect_example "$work/pc/$p"; done
# The .pc files hold for the tree wherever it is: moved, it still builds.
mv "$prefix" "$work/moved"
# shellcheck disable=SC2046
cc -std=c99 examples/quickstart.c \
  $(PKG_CONFIG_PATH=$work/moved/lib/pkgconfig pkg-config --cflags --libs synodict) \
  -o "$work/pc/moved" || fail "pkg-config from a moved tree"
mv "$work/moved" "$prefix"

echo "-- the README's C API snippets and the man pages' examples, against the install tree"
mkdir -p "$work/snippets"
# Each block of code becomes a file: #include lines stay on top, a block of
# statements goes into main(), a block that defines functions stands as it
# is. C blocks build as C99, C++ blocks as C++20 (the server pattern needs
# std::atomic<std::shared_ptr>), warnings as errors.
python3 - "$work/snippets" README.md doc/*.3 <<'EOF'
import pathlib, re, sys
out, readme, pages = pathlib.Path(sys.argv[1]), sys.argv[2], sys.argv[3:]
blocks = []
text = pathlib.Path(readme).read_text()
api = text.split("\n## The C API\n", 1)[1].split("\n## ", 1)[0]
for lang, body in re.findall(r"^```(c|cpp)\n(.*?)^```$", api, re.S | re.M):
    blocks.append(("README", lang, body))
for page in pages:
    roff = pathlib.Path(page).read_text()
    example = re.search(r"^\.SH EXAMPLES\n\.nf\n(.*?)^\.fi$", roff, re.S | re.M)
    if example is None or "sqlite>" in example.group(1):
        continue
    code = example.group(1).replace("\\e", "\\").replace("\\-", "-").replace("\\(aq", "'")
    blocks.append((pathlib.Path(page).name, "c", code))
heads = {"c": "#include <stdio.h>\n#include <stdlib.h>\n#include <synodict_ext.h>\n",
         "cpp": "#include <atomic>\n#include <iostream>\n#include <memory>\n#include <string>\n"
                "#include <string_view>\n#include <synodict_ext.h>\n"}
for i, (origin, lang, body) in enumerate(blocks):
    includes = "".join(l + "\n" for l in body.splitlines() if l.startswith("#include"))
    rest = "".join(l + "\n" for l in body.splitlines() if not l.startswith("#include"))
    if re.search(r"^(?!(if|for|while|switch)\b)[A-Za-z_].*\)\s*\{", rest, re.M) is None:
        rest = ("int main(void) {\n" if lang == "c" else "int main() {\n") + rest + "return 0;\n}\n"
    suffix = ".c" if lang == "c" else ".cc"
    (out / f"{i:02d}-{origin}{suffix}").write_text(
        f"/* from {origin} */\n" + heads[lang] + includes + rest)
EOF
for f in "$work"/snippets/*.c; do
  cc -std=c99 -Wall -Wextra -Wpedantic -Werror -I"$prefix/include" -c "$f" -o "${f%.c}.o" ||
    fail "snippet $(basename "$f")"
done
for f in "$work"/snippets/*.cc; do
  c++ -std=c++20 -Wall -Wextra -Wpedantic -Werror -I"$prefix/include" -c "$f" -o "${f%.cc}.o" ||
    fail "snippet $(basename "$f")"
done
echo "ok: $(find "$work/snippets" -name '*.o' | wc -l) snippets compile"

echo "-- examples through find_package(synodict CONFIG), with and without ext"
cmake -S examples -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
for p in quickstart quickstart_cxx quickstart_ext; do expect_example "$work/cmake/$p"; done
cmake -S examples -B "$work/cmake-first" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DSYNODICT_EXAMPLES_EXT=OFF >/dev/null
cmake --build "$work/cmake-first" >/dev/null
expect_example "$work/cmake-first/quickstart"
# A component the package does not have fails find_package.
mkdir -p "$work/nosuch"
printf 'cmake_minimum_required(VERSION 3.25)\nproject(p NONE)\nfind_package(synodict CONFIG REQUIRED COMPONENTS nosuch)\n' \
  > "$work/nosuch/CMakeLists.txt"
if cmake -S "$work/nosuch" -B "$work/nosuch/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null 2>&1; then
  fail "find_package accepted an unknown component"
fi
echo "ok: an unknown component is not found"

echo "-- Python package in a virtual environment"
python=/usr/bin/python3
[ -x "$python" ] || python=python3
"$python" -m venv --system-site-packages "$work/venv"
venv_python=$work/venv/bin/python
# From the install tree: bound to that tree's library folder.
"$venv_python" -m pip install -q --no-index --no-build-isolation "$prefix/share/synodict/python"
test_dir=$work/pytest
mkdir -p "$test_dir"
cp bindings/python/test_synodict.py "$test_dir/"
(cd "$test_dir" && env -u SYNODICT_LIBRARY -u PYTHONPATH -u LD_LIBRARY_PATH \
   SYNODICT_HEADER="$root/include/synodict.h" SYNODICT_EXAMPLES="$root/examples" \
   "$venv_python" -c "
import synodict, sys
assert synodict.__file__.startswith('$work/venv/'), synodict.__file__
sys.exit(synodict.lookup('$work/english.dict', b'wide') != [b'large', b'wide', b'broad'])" &&
 env -u SYNODICT_LIBRARY -u PYTHONPATH -u LD_LIBRARY_PATH \
   SYNODICT_HEADER="$root/include/synodict.h" SYNODICT_EXAMPLES="$root/examples" \
   "$venv_python" -B test_synodict.py) || fail "the Python package from the install tree"
echo "ok: the Python package from the install tree"
# From the source folder, as the README shows: it takes the system's loader
# path, so it reaches the tree's library through LD_LIBRARY_PATH only.
"$venv_python" -m pip install -q --no-index --no-build-isolation --force-reinstall bindings/python
(cd "$test_dir" && env -u SYNODICT_LIBRARY LD_LIBRARY_PATH="$libdir" "$venv_python" -c "
import synodict
assert synodict.lookup('$work/english.dict', b'wide') == [b'large', b'wide', b'broad']") ||
  fail "the Python package from the source folder"
echo "ok: the Python package from the source folder"
# A venv without the system's packages, as the README shows: the wheel
# package from Debian's python3-wheel-whl first (setuptools before 70.1
# writes wheels only through it), then the source folder.
"$python" -m venv "$work/venv-bare"
"$work/venv-bare/bin/pip" install -q --no-index --find-links /usr/share/python-wheels wheel
"$work/venv-bare/bin/pip" install -q --no-index --no-build-isolation bindings/python
(cd "$test_dir" && env -u SYNODICT_LIBRARY LD_LIBRARY_PATH="$libdir" "$work/venv-bare/bin/python" -c "
import synodict
assert synodict.__file__.startswith('$work/venv-bare/'), synodict.__file__
assert synodict.lookup('$work/english.dict', b'wide') == [b'large', b'wide', b'broad']") ||
  fail "the Python package in a venv without the system's packages"
echo "ok: the Python package in a venv without the system's packages"

echo "-- Debian packages"
# With the flags Debian builds its packages with (hardening included).
# CMake reads CFLAGS, CXXFLAGS and LDFLAGS, not CPPFLAGS.
(eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
 export CFLAGS="$CFLAGS $CPPFLAGS" CXXFLAGS="$CXXFLAGS $CPPFLAGS"
 cmake -S . -B "$work/deb" -G Ninja -DCMAKE_BUILD_TYPE=Release \
   -DSYNODICT_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
 cmake --build "$work/deb" -j "$jobs" >/dev/null)
(cd "$work/deb" && cpack -G DEB >/dev/null)
debs=("$work"/deb/*.deb)
for deb in "${debs[@]}"; do
  dpkg-deb --field "$deb" Package Version Architecture Depends | paste -sd ' '
done
# Errors fail the step; warnings are printed for the record.
lintian_status=0
report=$(lintian --pedantic --fail-on error "${debs[@]}" 2>&1) || lintian_status=$?
grep -v 'running with root privileges' <<<"$report" || true
[ "$lintian_status" = 0 ] || fail "lintian reports errors"
echo "ok: lintian, no errors"
# A build for /usr states its paths in the .pc files: nothing climbs out of
# the multiarch pkgconfig folder, and pkg-config leaves the system's own
# folders out of the flags.
dev_tree=$work/dev-tree
dpkg-deb -x "$work"/deb/libsynodict-dev_*.deb "$dev_tree"
pc_dir=$(dirname "$(find "$dev_tree" -name synodict.pc)")
pc_libdir=${pc_dir#"$dev_tree"}
pc_libdir=${pc_libdir%/pkgconfig}
for pc in synodict synodict-ext; do
  for variable in includedir=/usr/include libdir=$pc_libdir; do
    value=$(PKG_CONFIG_PATH=$pc_dir pkg-config --variable="${variable%%=*}" "$pc")
    [ "$value" = "${variable#*=}" ] || fail "$pc.pc of the -dev package: ${variable%%=*} is $value"
  done
done
echo "ok: the -dev package's pkg-config files name /usr's folders"

if [ "$(id -u)" != 0 ]; then
  echo "not root: the .debs are built but not installed"
  exit 0
fi
names=()
for deb in "${debs[@]}"; do names+=("$(dpkg-deb --field "$deb" Package)"); done
for name in "${names[@]}"; do
  if [ "$(dpkg-query -W -f='${Status}' "$name" 2>/dev/null)" = "install ok installed" ]; then
    fail "$name is installed already; not touching it"
  fi
done
installed=("${names[@]}")
dpkg_retry -i "${debs[@]}"
env -u LD_LIBRARY_PATH synodict --version
synodict build --encoding none examples/chinese-gbk.txt "$work/chinese.dict"
synodict lookup --encoding GBK "$work/chinese.dict" 高兴 | grep -qx '快乐/高兴/愉快/开心/兴奋/喜悦' ||
  fail "the packaged tool"
# Debian's own python3 searches the package's dist-packages folder.
env -u SYNODICT_LIBRARY -u PYTHONPATH -u LD_LIBRARY_PATH /usr/bin/python3 -c "
import synodict
assert synodict.lookup('$work/chinese.dict', '朋友', encoding='gbk') == ['朋友', '伙伴', '友人']" ||
  fail "the packaged Python module"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror examples/quickstart_ext.c $(pkg-config --cflags --libs synodict synodict-ext) \
  -o "$work/deb-consumer"
expect_example "$work/deb-consumer"
cmake -S examples -B "$work/deb-cmake" -G Ninja >/dev/null
cmake --build "$work/deb-cmake" >/dev/null
expect_example "$work/deb-cmake/quickstart_ext"
man -w createSynoDictAPI closeSynoDictAPI synodict-format >/dev/null || fail "man pages of the packages"
fts5=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)/sqlite3/libsynodict-fts5
if [ -e "$fts5.so" ]; then
  [ "$(fts5_query "$fts5" "$work/english.dict")" = $'ok\na big house' ] ||
    fail "the packaged SQLite extension"
  echo "ok: the packaged SQLite extension"
fi
# The PostgreSQL extension from its package, in a cluster of its own.
if [ -e /usr/lib/postgresql/15/lib/synodict.so ]; then
  bindings/postgresql/test/with_cluster.sh -- python3 bindings/postgresql/test/regress.py \
    --tool /usr/bin/synodict --tsearch-data /usr/share/postgresql/15/tsearch_data \
    --examples "$root/examples" >"$work/postgresql.log" 2>&1 ||
    { cat "$work/postgresql.log"; fail "the packaged PostgreSQL extension"; }
  echo "ok: the packaged PostgreSQL extension"
fi
dpkg_retry -P "${installed[@]}"
installed=()
for f in /usr/bin/synodict /usr/include/synodict.h /usr/lib/python3/dist-packages/synodict.py \
         /usr/lib/postgresql/15/lib/synodict.so; do
  [ ! -e "$f" ] || fail "$f still there after the purge"
done
echo "packaging ok"
