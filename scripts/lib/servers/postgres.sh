# PostgreSQL 15 for the tests: a throwaway cluster below the state folder, on a free loopback port.
# The login role is "ostrel" with a password (md5/scram, as a user's server would ask), plus trust for
# nothing else: the tests connect over TCP exactly as the program does.
#   OSTREL_PG_HOST, OSTREL_PG_PORT, OSTREL_PG_USER, OSTREL_PG_PASSWORD, OSTREL_PG_DATABASE

OSTREL_SERVER_KINDS+=(postgres)
_ostrel_pg_bin=/usr/lib/postgresql/15/bin

# Runs a PostgreSQL program as the postgres user when we are root (initdb refuses root).
_ostrel_pg_as() {
  if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

start_postgres() {
  local dir=$1 port
  [ -x "$_ostrel_pg_bin/initdb" ] || { echo "postgres: $_ostrel_pg_bin/initdb is missing (apt-get install postgresql)" >&2; return 1; }
  port=$(free_port)
  [ "$(id -u)" = 0 ] && chown postgres: "$dir"
  printf '%s\n' ostrel-pg-secret > "$dir/pwfile"
  [ "$(id -u)" = 0 ] && chown postgres: "$dir/pwfile"
  _ostrel_pg_as "$_ostrel_pg_bin/initdb" -D "$dir/data" -U ostrel --pwfile="$dir/pwfile" \
      --auth-host=scram-sha-256 --auth-local=trust -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 || return 1
  _ostrel_pg_as "$_ostrel_pg_bin/pg_ctl" -D "$dir/data" -l "$dir/log" -w -t 30 \
      -o "-p $port -k $dir -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=200" start \
      >"$dir/pg_ctl.log" 2>&1 || return 1
  wait_until 30 env PGPASSWORD=ostrel-pg-secret psql -h 127.0.0.1 -p "$port" -U ostrel -d postgres -Atc 'select 1' || return 1
  _ostrel_pg_dir=$dir
  export OSTREL_PG_HOST=127.0.0.1 OSTREL_PG_PORT=$port OSTREL_PG_USER=ostrel OSTREL_PG_PASSWORD=ostrel-pg-secret \
         OSTREL_PG_DATABASE=postgres
}

stop_postgres() {
  [ -n "${_ostrel_pg_dir:-}" ] || return 0
  _ostrel_pg_as "$_ostrel_pg_bin/pg_ctl" -D "$_ostrel_pg_dir/data" -m fast -w stop >/dev/null 2>&1 || true
  unset _ostrel_pg_dir OSTREL_PG_HOST OSTREL_PG_PORT OSTREL_PG_USER OSTREL_PG_PASSWORD OSTREL_PG_DATABASE
}
