# Sourced by scripts/run (and by the end-to-end test of its start-up path): starts the local stand-in of
# the service with the demo account, keeping its state in a folder of its own, and points the program
# at it. Sets ZEMLOR_API_ORIGIN (exported) and DEMO_SERVICE_PID; stop_demo_service ends it.

DEMO_USERNAME=demo
DEMO_PASSWORD=demo12345

# start_demo_service [state folder]
start_demo_service() {
  local repo state_dir fifo word port
  repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  state_dir=${1:-"${XDG_DATA_HOME:-$HOME/.local/share}/zemlor-ostrel-stand-in"}
  mkdir -p "$state_dir"
  chmod 700 "$state_dir"
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  # The program finds the voice server at the API host's UDP port 7777, so the demo's voice server
  # listens there; when another program holds that port, the demo runs without voice chat.
  local voice=(--voice-port 7777)
  if ! python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 7777))' 2>/dev/null; then
    echo "UDP port 7777 on 127.0.0.1 is in use: voice chat will not connect in this demo" >&2
    voice=()
  fi
  "$repo/tests/service/stand-in" --demo --state-dir "$state_dir" "${voice[@]}" >"$fifo" 2>>"$state_dir/stand-in.log" &
  DEMO_SERVICE_PID=$!
  read -r -t 30 word port <"$fifo" || true
  rm -f "$fifo"
  if [ "${word:-}" != LISTENING ] || [ -z "${port:-}" ]; then
    echo "The local stand-in service did not start; see $state_dir/stand-in.log" >&2
    stop_demo_service
    return 1
  fi
  export ZEMLOR_API_ORIGIN="http://127.0.0.1:$port"
  DEMO_SERVICE_STATE=$state_dir
}

stop_demo_service() {
  if [ -n "${DEMO_SERVICE_PID:-}" ]; then
    kill "$DEMO_SERVICE_PID" 2>/dev/null || true
    wait "$DEMO_SERVICE_PID" 2>/dev/null || true
    DEMO_SERVICE_PID=
  fi
}
