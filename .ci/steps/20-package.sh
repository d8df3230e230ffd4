#!/usr/bin/env bash
# Packaging: install a Release build into a staging prefix and build the two
# example programs against the installed tree, once through pkg-config and
# once through find_package; then build the .deb, install it with dpkg, run
# the installed tool and Python module, and remove the package again.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
jobs=$(nproc)
work=$(mktemp -d /tmp/synodict-package.XXXXXX)
trap 'rm -rf "$work"' EXIT


echo "-- release build, installed to a staging prefix"
prefix=$work/prefix
cmake -S . -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DSYNODICT_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
cmake --build "$work/build" -j "$jobs" >/dev/null
cmake --install "$work/build" >/dev/null
libdir=$(sed -n 's/^libdir=//p' "$work/build/synodict.pc")
for f in "$libdir/libsynodict.so" "$libdir/libsynodict.so.1" \
         "$libdir/libsynodict.so.1.0.0" "$prefix/include/synodict.h" \
         "$prefix/bin/synodict" "$prefix/share/man/man1/synodict.1" \
         "$prefix/share/man/man3/synodict.3" "$libdir/pkgconfig/synodict.pc" \
         "$libdir/cmake/synodict/synodictConfig.cmake"; do
  [ -e "$f" ] || { echo "missing from the install: $f"; exit 1; }
done
# The installed tool finds its library through its RPATH.
"$prefix/bin/synodict" build examples/english.txt "$work/english.dict"
"$prefix/bin/synodict" lookup "$work/english.dict" large | grep -qx 'big/large/huge/vast/enormous/wide/broad'

expect_example() {  # PROGRAM: run it on the English example
  "$1" examples/english.txt "$work/example.dict" large |
    grep -q $'large\t7\tbig/large/huge/vast/enormous/wide/broad' ||
    { echo "FAILED: $1"; exit 1; }
  echo "ok: $1"
}

echo "-- examples through pkg-config"
export PKG_CONFIG_PATH=$libdir/pkgconfig
mkdir -p "$work/pc"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Wpedantic -Werror examples/quickstart.c \
  $(pkg-config --cflags --libs synodict) -o "$work/pc/quickstart"
# shellcheck disable=SC2046
c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror examples/quickstart.cc \
  $(pkg-config --cflags --libs synodict) -o "$work/pc/quickstart_cxx"
for p in quickstart quickstart_cxx; do
  LD_LIBRARY_PATH=$libdir expect_example "$work/pc/$p"
done
unset PKG_CONFIG_PATH

echo "-- examples through find_package(synodict CONFIG)"
cmake -S examples -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
for p in quickstart quickstart_cxx; do
  # The imported target carries the library's path; the build RPATH finds it.
  expect_example "$work/cmake/$p"
done

echo "-- Python module from the staging prefix"
PYTHONPATH=$prefix/lib/python3/dist-packages SYNODICT_LIBRARY=$libdir/libsynodict.so.1 \
  python3 -c "import synodict, sys; sys.exit(synodict.lookup('$work/english.dict', b'wide') != [b'large', b'wide', b'broad'])"

echo "-- Debian package"
cmake -S . -B "$work/deb" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DSYNODICT_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$work/deb" -j "$jobs" >/dev/null
(cd "$work/deb" && cpack -G DEB >/dev/null)
deb=$(ls "$work"/deb/synodict_*.deb)
dpkg-deb --info "$deb" | sed -n 's/^ \(Package\|Version\|Depends\):/\1:/p'
if [ "$(id -u)" != 0 ]; then
  echo "not root: the .deb is built but not installed"
  exit 0
fi
if [ "$(dpkg-query -W -f='${Status}' synodict 2>/dev/null)" = "install ok installed" ]; then
  echo "a synodict package is already installed; not touching it"
  exit 1
fi
# dpkg does not wait for its lock; another package job may hold it briefly.
dpkg_retry() {
  for _ in $(seq 60); do
    if out=$(dpkg "$@" 2>&1); then return 0; fi
    case $out in *lock*) sleep 2 ;; *) echo "$out"; return 1 ;; esac
  done
  echo "$out"; return 1
}
dpkg_retry -i "$deb"
trap 'dpkg_retry -P synodict; rm -rf "$work"' EXIT
synodict --version
synodict build examples/chinese-gbk.txt "$work/chinese.dict"
synodict lookup --encoding GBK "$work/chinese.dict" 高兴 | grep -qx '快乐/高兴/愉快/开心/兴奋/喜悦'
# Debian's own python3 searches the package's dist-packages folder.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
env -u SYNODICT_LIBRARY -u PYTHONPATH "$python" -c "import synodict; print(synodict.lookup('$work/chinese.dict', '朋友', encoding='gbk'))"
pkg-config --modversion synodict
dpkg_retry -P synodict
trap 'rm -rf "$work"' EXIT
[ ! -e /usr/bin/synodict ] || { echo "synodict still installed"; exit 1; }
echo "packaging ok"
