#!/bin/bash
# Throwaway PostgreSQL cluster for the tests, on a free loopback port.
#   tests/pg_cluster.sh start DIR   -> prints PORT; DIR is created (under /tmp)
#   tests/pg_cluster.sh stop DIR
#   tests/pg_cluster.sh restart DIR -> the same cluster, stopped at once and started again
#   tests/pg_cluster.sh pause DIR   -> stops the server, keeps its data
#   tests/pg_cluster.sh resume DIR  -> starts it again on its port
#   tests/pg_cluster.sh status DIR  -> exit 0 while the server runs
# The server runs as an unprivileged user: as root, the 'postgres' system user.
set -euo pipefail
PGBIN=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
cmd=$1 dir=$2
as_pg() {
  if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}
run_server() {
  as_pg "$PGBIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w \
    -o "-p $1 -k $dir -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off -c max_connections=500" \
    start >/dev/null || { cat "$dir/server.log" >&2; exit 1; }
}
case $cmd in
start)
  mkdir -p "$dir"; chmod 755 "$dir"
  [ "$(id -u)" = 0 ] && chown postgres:postgres "$dir"
  port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  as_pg "$PGBIN/initdb" -D "$dir/data" -U fenk --auth=trust -E UTF8 --no-locale >"$dir/initdb.log" 2>&1 \
    || { cat "$dir/initdb.log" >&2; exit 1; }
  run_server "$port"
  echo "$port" >"$dir/port"
  echo "$port"
  ;;
restart)
  as_pg "$PGBIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -m fast -w restart >/dev/null || { cat "$dir/server.log" >&2; exit 1; }
  ;;
pause)
  as_pg "$PGBIN/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null
  ;;
resume)
  run_server "$(cat "$dir/port")"
  ;;
status)
  as_pg "$PGBIN/pg_ctl" -D "$dir/data" status >/dev/null
  ;;
stop)
  [ -d "$dir/data" ] && as_pg "$PGBIN/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
  rm -rf "$dir"
  ;;
esac
