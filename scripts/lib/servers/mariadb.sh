# MariaDB 10.11 for the tests: a throwaway data folder below the state folder, on a free loopback port.
# The tests log in as "ostrel" with a password over TCP, as the program would; the database "ostrel"
# is theirs to use.
#   OSTREL_MYSQL_HOST, OSTREL_MYSQL_PORT, OSTREL_MYSQL_USER, OSTREL_MYSQL_PASSWORD, OSTREL_MYSQL_DATABASE

OSTREL_SERVER_KINDS+=(mariadb)

_ostrel_my_user() { if [ "$(id -u)" = 0 ]; then echo mysql; else id -un; fi; }

start_mariadb() {
  local dir=$1 port user
  command -v mariadbd >/dev/null || [ -x /usr/sbin/mariadbd ] || { echo "mariadb: mariadbd is missing (apt-get install mariadb-server)" >&2; return 1; }
  port=$(free_port)
  user=$(_ostrel_my_user)
  mkdir -p "$dir/data"
  [ "$(id -u)" = 0 ] && chown -R mysql: "$dir"
  mariadb-install-db --no-defaults --datadir="$dir/data" --user="$user" --auth-root-authentication-method=normal \
      --skip-test-db >"$dir/install.log" 2>&1 || return 1
  /usr/sbin/mariadbd --no-defaults --datadir="$dir/data" --port="$port" --bind-address=127.0.0.1 \
      --socket="$dir/mysqld.sock" --pid-file="$dir/mysqld.pid" --user="$user" --innodb-buffer-pool-size=64M \
      --max-connections=300 --log-error="$dir/error.log" >/dev/null 2>&1 &
  _ostrel_my_pid=$!
  _ostrel_my_dir=$dir
  _ostrel_my_port=$port
  wait_until 30 mariadb-admin --no-defaults --protocol=tcp -h127.0.0.1 -P"$port" -uroot ping || return 1
  mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P"$port" -uroot <<'SQL' || return 1
CREATE DATABASE ostrel CHARACTER SET utf8mb4;
CREATE USER 'ostrel'@'%' IDENTIFIED BY 'ostrel-my-secret';
GRANT ALL PRIVILEGES ON *.* TO 'ostrel'@'%';
SQL
  export OSTREL_MYSQL_HOST=127.0.0.1 OSTREL_MYSQL_PORT=$port OSTREL_MYSQL_USER=ostrel \
         OSTREL_MYSQL_PASSWORD=ostrel-my-secret OSTREL_MYSQL_DATABASE=ostrel
}

stop_mariadb() {
  [ -n "${_ostrel_my_pid:-}" ] || return 0
  mariadb-admin --no-defaults --protocol=tcp -h127.0.0.1 -P"$_ostrel_my_port" -uroot shutdown >/dev/null 2>&1 \
    || kill "$_ostrel_my_pid" 2>/dev/null || true
  local deadline=$((SECONDS + 20))
  while kill -0 "$_ostrel_my_pid" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.1; done
  unset _ostrel_my_pid _ostrel_my_dir _ostrel_my_port OSTREL_MYSQL_HOST OSTREL_MYSQL_PORT OSTREL_MYSQL_USER \
        OSTREL_MYSQL_PASSWORD OSTREL_MYSQL_DATABASE
}
