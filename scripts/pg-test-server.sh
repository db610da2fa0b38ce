#!/usr/bin/env bash
# A throw-away PostgreSQL server for trying memberdesk against a server by hand (the tests start
# their own). As root it runs as the user postgres, which the server requires.
#   scripts/pg-test-server.sh start DIR   initdb DIR if new, start on a free port of 127.0.0.1 and
#                                         print the [数据库服务器] 连接 value
#   scripts/pg-test-server.sh stop DIR
# As root, DIR must lie where the user postgres can reach it (e.g. under /tmp, not in /root).
set -euo pipefail
cmd=${1:?start or stop}; dir=${2:?directory}
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n1)
[ -x "$bin/pg_ctl" ] || { echo "postgresql-15 is not installed (scripts/install-deps.sh)" >&2; exit 1; }
as() { if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }
case $cmd in
  start)
    mkdir -p "$dir"; dir=$(cd "$dir" && pwd)
    [ "$(id -u)" = 0 ] && chown postgres: "$dir"
    [ -f "$dir/data/PG_VERSION" ] || as "$bin/initdb" -D "$dir/data" -U md --auth=trust -E UTF8 --locale=C -N >/dev/null
    port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    as "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w \
      -o "-p $port -c listen_addresses=127.0.0.1 -c unix_socket_directories=$dir" start >/dev/null
    echo "连接=host=127.0.0.1 port=$port user=md dbname=postgres" ;;
  stop)
    as "$bin/pg_ctl" -D "$dir/data" -m fast -w stop ;;
  *) echo "start or stop" >&2; exit 2 ;;
esac
