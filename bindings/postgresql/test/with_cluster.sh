#!/usr/bin/env bash
# with_cluster.sh [--library-path DIR] -- COMMAND...
# Runs COMMAND against a PostgreSQL cluster of its own: made by initdb in a
# temporary folder, as an unprivileged user (nobody when run as root),
# listening on a Unix socket in that folder only, and stopped and removed
# when COMMAND ends, also when it fails or the script is interrupted.
# COMMAND gets PGHOST, PGPORT, PGUSER and PGDATABASE. --library-path puts
# DIR before $libdir in the server's dynamic_library_path, so that an
# extension's module is taken from an install tree.
set -euo pipefail
library_path=
while [ $# -gt 0 ]; do
  case $1 in
    --library-path) library_path=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "with_cluster.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
bindir=$(pg_config --bindir)
as_owner=()
if [ "$(id -u)" = 0 ]; then as_owner=(setpriv --reuid=nobody --regid=nogroup --clear-groups --); fi

top=$(mktemp -d /tmp/synodict-pg.XXXXXX)
chmod 0755 "$top"
data=$top/data
socket=$top/socket
mkdir "$socket"
[ ${#as_owner[@]} -eq 0 ] || chown nobody:nogroup "$top" "$socket"
stop() {
  if [ -e "$data/postmaster.pid" ]; then
    "${as_owner[@]}" "$bindir/pg_ctl" -D "$data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$top"
}
trap stop EXIT
trap 'exit 130' INT TERM

(cd "$top" && "${as_owner[@]}" "$bindir/initdb" -D "$data" -U postgres --auth=trust \
   --encoding=UTF8 --locale=C.UTF-8 >"$top/initdb.log" 2>&1) || { cat "$top/initdb.log"; exit 1; }
{
  echo "listen_addresses = ''"
  echo "unix_socket_directories = '$socket'"
  echo "fsync = off"
  [ -z "$library_path" ] || echo "dynamic_library_path = '$library_path:\$libdir'"
} >>"$data/postgresql.conf"
port=$((20000 + $$ % 20000))
(cd "$top" && "${as_owner[@]}" "$bindir/pg_ctl" -D "$data" -o "-p $port" -l "$top/server.log" \
   -w start >/dev/null) || { cat "$top/server.log"; exit 1; }
status=0
PGHOST=$socket PGPORT=$port PGUSER=postgres PGDATABASE=postgres "$@" || status=$?
if [ "$status" != 0 ]; then echo "-- server log"; tail -n 40 "$top/server.log"; fi
exit "$status"
