# Redis 7 for the tests: one single server and a cluster of three masters, all on 127.0.0.1.
#   OSTREL_REDIS_PORT            the single server's port
#   OSTREL_REDIS_CLUSTER_PORTS   the three masters' ports, separated by commas
# A cluster node also listens on its port plus 10000 (the cluster bus), so its ports stay at or below
# 55535 and both ports must be free.
OSTREL_SERVER_KINDS+=(redis)

# A free port at or below 55535 whose bus port (port + 10000) is free too, not among the arguments.
# Bash and ss alone: this runs on loaded machines, where every extra interpreter start costs seconds.
_redis_cluster_port() {
  local used p taken=" $* " i
  used=" $(ss -Htan 2>/dev/null | awk '{n=split($4,a,":"); printf "%s ", a[n]}') "
  for ((i = 0; i < 500; i++)); do
    p=$((20000 + (RANDOM * 32768 + RANDOM) % 35536))
    [[ $taken == *" $p "* || $taken == *" $((p + 10000)) "* || $taken == *" $((p - 10000)) "* ]] && continue
    [[ $used == *" $p "* || $used == *" $((p + 10000)) "* ]] && continue
    echo "$p"
    return 0
  done
  return 1
}

_redis_ping() { [ "$(redis-cli -h 127.0.0.1 -p "$1" ping 2>/dev/null)" = PONG ]; }
_redis_cluster_ok() {
  local p
  for p in "$@"; do
    redis-cli -h 127.0.0.1 -p "$p" cluster info 2>/dev/null | grep -q '^cluster_state:ok' || return 1
  done
}

start_redis() {
  local dir=$1 port p ports=()
  command -v redis-server >/dev/null || { echo "redis: redis-server is not installed (scripts/setup installs it)" >&2; return 1; }
  _OSTREL_REDIS_PORTS=()

  port=$(_redis_cluster_port)
  [ -n "$port" ] || { echo "redis: no free port" >&2; return 1; }
  mkdir -p "$dir/single"
  redis-server --port "$port" --bind 127.0.0.1 --save '' --appendonly no --daemonize yes \
    --dir "$dir/single" --logfile "$dir/single/log" --pidfile "$dir/single/pid" || return 1
  _OSTREL_REDIS_PORTS+=("$port")
  wait_until 20 _redis_ping "$port" || { echo "redis: the single server on $port did not answer" >&2; return 1; }

  for _ in 1 2 3; do
    p=$(_redis_cluster_port "$port" "${ports[@]}")
    [ -n "$p" ] || { echo "redis: no free cluster port" >&2; return 1; }
    mkdir -p "$dir/node-$p"
    redis-server --port "$p" --bind 127.0.0.1 --save '' --appendonly no --daemonize yes \
      --cluster-enabled yes --cluster-config-file "$dir/node-$p/nodes.conf" --cluster-node-timeout 2000 \
      --dir "$dir/node-$p" --logfile "$dir/node-$p/log" --pidfile "$dir/node-$p/pid" || return 1
    ports+=("$p")
    _OSTREL_REDIS_PORTS+=("$p")
  done
  for p in "${ports[@]}"; do
    wait_until 20 _redis_ping "$p" || { echo "redis: cluster node $p did not answer" >&2; return 1; }
  done
  redis-cli --cluster create "${ports[@]/#/127.0.0.1:}" --cluster-replicas 0 --cluster-yes \
    >"$dir/cluster-create.log" 2>&1 || { cat "$dir/cluster-create.log" >&2; return 1; }
  wait_until 30 _redis_cluster_ok "${ports[@]}" || { echo "redis: the cluster did not reach cluster_state:ok" >&2; return 1; }

  export OSTREL_REDIS_PORT=$port
  OSTREL_REDIS_CLUSTER_PORTS=$(IFS=,; echo "${ports[*]}")
  export OSTREL_REDIS_CLUSTER_PORTS
}

stop_redis() {
  local p
  for p in "${_OSTREL_REDIS_PORTS[@]}"; do
    redis-cli -h 127.0.0.1 -p "$p" shutdown nosave >/dev/null 2>&1 || true
  done
  _OSTREL_REDIS_PORTS=()
  unset OSTREL_REDIS_PORT OSTREL_REDIS_CLUSTER_PORTS
}
