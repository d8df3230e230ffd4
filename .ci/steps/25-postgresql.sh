#!/usr/bin/env bash
# PostgreSQL: the extension from an install tree (cmake --install --prefix)
# in a real server. Its control and SQL files go into the server's
# extension folder, its module stays in the tree (the cluster's
# dynamic_library_path names it); a cluster of its own (with_cluster.sh:
# an unprivileged user, a Unix socket in a temporary folder) runs the
# regression tests and the README's transcript. Everything it puts into the
# server's folders goes, also when a check fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
if ! command -v pg_config >/dev/null; then
  echo "no pg_config: the PostgreSQL extension is not built"
  exit 0
fi
extension_dir=$(pg_config --sharedir)/extension
if [ ! -w "$extension_dir" ]; then
  echo "cannot write $extension_dir (not root): the PostgreSQL extension is not tested"
  exit 0
fi
work=$(mktemp -d /tmp/synodict-postgresql.XXXXXX)
chmod 0755 "$work"
tsearch_data=$(pg_config --sharedir)/tsearch_data
placed=()
cleanup() {
  if [ ${#placed[@]} -gt 0 ]; then rm -f "${placed[@]}"; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*"; exit 1; }

cmake -S . -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSYNODICT_BUILD_TESTS=OFF >/dev/null
cmake --build "$work/build" -j "$(nproc)" >/dev/null
prefix=$work/prefix
cmake --install "$work/build" --prefix "$prefix" >/dev/null
module_dir=$prefix/$(sed -n 's/^SYNODICT_PG_PKGLIBDIR:STRING=//p' "$work/build/CMakeCache.txt")
[ -e "$module_dir/synodict.so" ] || fail "no module in the install tree"
for f in "$prefix/$(sed -n 's/^SYNODICT_PG_EXTENSIONDIR:STRING=//p' "$work/build/CMakeCache.txt")"/synodict*; do
  name=$extension_dir/$(basename "$f")
  [ ! -e "$name" ] || fail "$name is there already; not touching it"
  placed+=("$name")
  install -m 0644 "$f" "$name"
done
echo "ok: the extension's files from the install tree are in $extension_dir"

# The README's transcript builds tsearch_data/english.synodict.
[ ! -e "$tsearch_data/english.synodict" ] || fail "$tsearch_data/english.synodict is there already"
placed+=("$tsearch_data/english.synodict")

# The transcript in the database postgres, the tests in one of their own,
# then one small pass of the benchmark against dict_xsyn (figures only).
PATH=$prefix/bin:$PATH bindings/postgresql/test/with_cluster.sh --library-path "$module_dir" -- \
  bash -c 'python3 bindings/postgresql/test/transcript.py README.md &&
    createdb regress &&
    PGDATABASE=regress python3 bindings/postgresql/test/regress.py --tool "$1/bin/synodict" \
      --tsearch-data "$2" --examples "$3/examples" &&
    createdb bench &&
    PGDATABASE=bench python3 bench/postgresql_bench.py --tool "$1/bin/synodict" \
      --tsearch-data "$2" --source "$3/examples/english.txt" --documents 2000 --queries 200 \
      --backends 2 --repeat 1' _ "$prefix" "$tsearch_data" "$root" ||
  fail "the PostgreSQL tests"
echo "ok: the PostgreSQL extension from the install tree"
