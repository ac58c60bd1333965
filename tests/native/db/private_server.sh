#!/usr/bin/env bash
# A database server of one test's own, for tests that stop it (SIGSTOP) and so must not use the server
# every suite shares:  private_server.sh postgres|mariadb
# Starts it in a fresh folder and prints its settings as NAME=value lines (the OSTREL_PG_* or
# OSTREL_MYSQL_* variables and SERVER_PID, the pid of the server's main process), then "ready". Once its
# input ends (or on SIGTERM) it wakes the server's processes (SIGCONT), stops the server and removes the
# folder.
set -u
kind=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../../../scripts/lib/servers.sh
source "$here/../../../scripts/lib/servers.sh"
OSTREL_SERVERS_DIR=$(mktemp -d /tmp/ostrel-private-db.XXXXXX)
export OSTREL_SERVERS_DIR
log="$OSTREL_SERVERS_DIR/private_server.log"
pid=

wake() {
  [ -n "$pid" ] || return 0
  kill -CONT "$pid" 2>/dev/null || true
  local child
  for child in $(pgrep -P "$pid" 2>/dev/null); do kill -CONT "$child" 2>/dev/null || true; done
}

finish() {
  trap '' TERM
  wake
  servers_stop >>"$log" 2>&1
}
trap finish EXIT
trap 'exit 0' TERM

servers_start "$kind" >>"$log" 2>&1 || { cat "$log" >&2; exit 1; }
case $kind in
  postgres)
    pid=$(head -n 1 "$OSTREL_SERVERS_DIR/postgres/data/postmaster.pid")
    env | grep '^OSTREL_PG_'
    ;;
  mariadb)
    pid=$_ostrel_my_pid
    env | grep '^OSTREL_MYSQL_'
    ;;
esac
echo "SERVER_PID=$pid"
echo ready
read -r _ || true
