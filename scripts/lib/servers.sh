# Sourced by scripts/test (and by a developer's shell): starts the real servers that the tests talk to,
# each once per run, on 127.0.0.1 with throwaway data folders, and tells every suite where they listen
# through exported environment variables.
#
# One file per kind of server in scripts/lib/servers/<kind>.sh defines
#   start_<kind> <state folder>   starts it, waits until it answers (with a deadline), exports its variables
#   stop_<kind>                   stops it and removes what it made outside the state folder
# and appends its kind to OSTREL_SERVER_KINDS when sourced.
#
# By hand:  source scripts/lib/servers.sh && servers_start [kind ...]; ... servers_stop

OSTREL_SERVER_KINDS=()
for _ostrel_server_file in "$(dirname "${BASH_SOURCE[0]}")"/servers/*.sh; do
  [ -e "$_ostrel_server_file" ] || continue
  # shellcheck source=/dev/null
  source "$_ostrel_server_file"
done
unset _ostrel_server_file
OSTREL_SERVERS_STARTED=()

# A free TCP port on 127.0.0.1 at or below the given maximum (default 60999).
free_port() {
  local max=${1:-60999}
  python3 - "$max" <<'PY'
import random, socket, sys
mx = int(sys.argv[1])
for _ in range(200):
    p = random.randint(20000, mx)
    try:
        with socket.socket() as s:
            s.bind(("127.0.0.1", p))
        print(p); break
    except OSError:
        pass
PY
}

# wait_until <seconds> <command ...>: polls the command every 0.1 s until it succeeds or time runs out.
wait_until() {
  local deadline=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

# servers_start [kind ...]: starts the named kinds (all when none is named). The state lives below
# OSTREL_SERVERS_DIR (a fresh temporary folder unless set).
servers_start() {
  local kinds=("$@") kind
  ((${#kinds[@]})) || kinds=("${OSTREL_SERVER_KINDS[@]}")
  : "${OSTREL_SERVERS_DIR:=$(mktemp -d /tmp/ostrel-servers.XXXXXX)}"
  export OSTREL_SERVERS_DIR
  chmod 755 "$OSTREL_SERVERS_DIR"
  for kind in "${kinds[@]}"; do
    mkdir -p "$OSTREL_SERVERS_DIR/$kind"
    echo "servers: starting $kind"
    if ! "start_$kind" "$OSTREL_SERVERS_DIR/$kind"; then
      echo "servers: $kind did not start (logs in $OSTREL_SERVERS_DIR/$kind)" >&2
      return 1
    fi
    OSTREL_SERVERS_STARTED+=("$kind")
  done
}

servers_stop() {
  local kind
  for kind in "${OSTREL_SERVERS_STARTED[@]}"; do "stop_$kind" || true; done
  OSTREL_SERVERS_STARTED=()
  if [ -n "${OSTREL_SERVERS_DIR:-}" ] && [ -d "$OSTREL_SERVERS_DIR" ]; then rm -rf "$OSTREL_SERVERS_DIR"; fi
  unset OSTREL_SERVERS_DIR
}
