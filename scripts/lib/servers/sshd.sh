# OpenSSH servers for the SSH and SFTP tests (sourced by scripts/lib/servers.sh).
#
# Two sshd processes on free loopback ports, each with its own configuration and host keys, both letting in
# two throwaway accounts:
#   - the main server, shared by every test;
#   - the swap server, whose host key a test switches between two sets ("a" and "b") by running
#     $OSTREL_SSH_SWAP_HOST_KEY a|b, which restarts it on the same port. It is separate so that a test that
#     changes the key never disturbs the tests that use the main server.
# The password user logs in with a password; the key user has no password and accepts four client keys,
# written into the state folder: ed25519 in the OpenSSH form with and without a pass phrase, and RSA in the
# PEM form with and without one.
#
# Exports:
#   OSTREL_SSH_HOST, OSTREL_SSH_PORT, OSTREL_SSH_SWAP_PORT, OSTREL_SSH_SWAP_HOST_KEY
#   OSTREL_SSH_PASSWORD_USER, OSTREL_SSH_PASSWORD, OSTREL_SSH_KEY_USER, OSTREL_SSH_KEY_PASSPHRASE
#   OSTREL_SSH_KEY_OPENSSH, OSTREL_SSH_KEY_OPENSSH_ENCRYPTED, OSTREL_SSH_KEY_PEM, OSTREL_SSH_KEY_PEM_ENCRYPTED
#     (paths of the private-key files)
#   OSTREL_SSH_PASSWORD_HOME, OSTREL_SSH_KEY_HOME (the users' home folders, for test fixtures)
#   OSTREL_SSH_SMALL_FILES_PORT, OSTREL_SSH_SMALL_FILES_LIMIT: a second port of the main server whose SFTP
#     server cannot write a file beyond OSTREL_SSH_SMALL_FILES_LIMIT bytes. The write past the limit
#     fails as on a full disk (the file-size limit with SIGXFSZ ignored gives EFBIG, which the SFTP server
#     answers with a plain failure), without a mount, a quota or root rights in the session.

OSTREL_SERVER_KINDS+=(sshd)

_sshd_write_config() {  # <dir> <name> <port> <host key set> [small files port]
  local dir=$1 name=$2 port=$3 keys=$4
  cat >"$dir/$name.conf" <<EOF
Port $port
ListenAddress 127.0.0.1
HostKey $dir/hostkeys-$keys/ssh_host_ed25519_key
HostKey $dir/hostkeys-$keys/ssh_host_ecdsa_key
PidFile $dir/$name.pid
UsePAM no
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication yes
AuthorizedKeysFile $dir/authorized_keys/%u
StrictModes no
PermitRootLogin no
AllowUsers $OSTREL_SSH_PASSWORD_USER $OSTREL_SSH_KEY_USER
Subsystem sftp internal-sftp
MaxStartups 100:30:200
MaxSessions 50
LogLevel VERBOSE
EOF
  if [ -n "${5:-}" ]; then
    cat >>"$dir/$name.conf" <<EOF
Port $5
Match LocalPort $5
  ForceCommand $dir/small-files-sftp
EOF
  fi
}

# Starts one sshd in the background and waits until it accepts connections.
_sshd_launch() {  # <dir> <name> <port>
  local dir=$1 name=$2 port=$3
  /usr/sbin/sshd -t -f "$dir/$name.conf" || return 1
  /usr/sbin/sshd -D -e -f "$dir/$name.conf" >>"$dir/$name.log" 2>&1 &
  echo $! >"$dir/$name.process"
  wait_until 10 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port"
}

_sshd_kill() {  # <dir> <name>
  local dir=$1 name=$2 pid
  [ -f "$dir/$name.process" ] || return 0
  pid=$(cat "$dir/$name.process")
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  rm -f "$dir/$name.process"
}

start_sshd() {
  local dir
  dir=$(cd "$1" && pwd)  # sshd needs absolute paths: it re-executes itself after changing to /
  command -v /usr/sbin/sshd >/dev/null || { echo "sshd: /usr/sbin/sshd is missing (openssh-server)" >&2; return 1; }
  mkdir -p /run/sshd && chmod 0755 /run/sshd

  local port swap_port small_port
  port=$(free_port)
  swap_port=$(free_port)
  while [ "$swap_port" = "$port" ]; do swap_port=$(free_port); done
  small_port=$(free_port)
  while [ "$small_port" = "$port" ] || [ "$small_port" = "$swap_port" ]; do small_port=$(free_port); done
  export OSTREL_SSH_SMALL_FILES_PORT=$small_port OSTREL_SSH_SMALL_FILES_LIMIT=$((1024 * 1024))
  cat >"$dir/small-files-sftp" <<EOF
#!/bin/bash
# OpenSSH's SFTP server, unable to write a file beyond $OSTREL_SSH_SMALL_FILES_LIMIT bytes.
trap '' XFSZ
ulimit -f $((OSTREL_SSH_SMALL_FILES_LIMIT / 1024))
exec /usr/lib/openssh/sftp-server
EOF
  chmod 0755 "$dir/small-files-sftp"

  # Account names carry the port so that two runs on one machine never share an account.
  export OSTREL_SSH_HOST=127.0.0.1 OSTREL_SSH_PORT=$port OSTREL_SSH_SWAP_PORT=$swap_port
  export OSTREL_SSH_PASSWORD_USER=ostrelpw$port OSTREL_SSH_PASSWORD='S3cret pass-word'
  export OSTREL_SSH_KEY_USER=ostrelkey$port OSTREL_SSH_KEY_PASSPHRASE='my pass phrase'
  export OSTREL_SSH_PASSWORD_HOME=$dir/home/$OSTREL_SSH_PASSWORD_USER OSTREL_SSH_KEY_HOME=$dir/home/$OSTREL_SSH_KEY_USER
  echo "$OSTREL_SSH_PASSWORD_USER $OSTREL_SSH_KEY_USER" >"$dir/users"

  local set t
  for set in a b; do
    mkdir -p "$dir/hostkeys-$set"
    for t in ed25519 ecdsa; do
      ssh-keygen -q -t "$t" -N '' -C "ostrel-test-host-$set" -f "$dir/hostkeys-$set/ssh_host_${t}_key" || return 1
    done
  done

  mkdir -p "$dir/home" "$dir/client" "$dir/authorized_keys"
  useradd -m -d "$OSTREL_SSH_PASSWORD_HOME" -s /bin/bash "$OSTREL_SSH_PASSWORD_USER" || return 1
  echo "$OSTREL_SSH_PASSWORD_USER:$OSTREL_SSH_PASSWORD" | chpasswd || return 1
  useradd -m -d "$OSTREL_SSH_KEY_HOME" -s /bin/bash "$OSTREL_SSH_KEY_USER" || return 1
  usermod -p '*' "$OSTREL_SSH_KEY_USER" || return 1  # no password, but not locked: key logins work

  export OSTREL_SSH_KEY_OPENSSH=$dir/client/id_ed25519 OSTREL_SSH_KEY_OPENSSH_ENCRYPTED=$dir/client/id_ed25519_enc
  export OSTREL_SSH_KEY_PEM=$dir/client/id_rsa_pem OSTREL_SSH_KEY_PEM_ENCRYPTED=$dir/client/id_rsa_pem_enc
  ssh-keygen -q -t ed25519 -N '' -f "$OSTREL_SSH_KEY_OPENSSH" || return 1
  ssh-keygen -q -t ed25519 -N "$OSTREL_SSH_KEY_PASSPHRASE" -f "$OSTREL_SSH_KEY_OPENSSH_ENCRYPTED" || return 1
  ssh-keygen -q -t rsa -b 2048 -m PEM -N '' -f "$OSTREL_SSH_KEY_PEM" || return 1
  ssh-keygen -q -t rsa -b 2048 -m PEM -N "$OSTREL_SSH_KEY_PASSPHRASE" -f "$OSTREL_SSH_KEY_PEM_ENCRYPTED" || return 1
  cat "$dir"/client/*.pub >"$dir/authorized_keys/$OSTREL_SSH_KEY_USER"

  _sshd_write_config "$dir" main "$port" a "$small_port"
  _sshd_write_config "$dir" swap "$swap_port" a
  _sshd_launch "$dir" main "$port" || return 1
  _sshd_launch "$dir" swap "$swap_port" || return 1

  export OSTREL_SSH_SWAP_HOST_KEY=$dir/swap-host-key
  cat >"$OSTREL_SSH_SWAP_HOST_KEY" <<EOF
#!/usr/bin/env bash
# Restarts the swap server on port $swap_port with the host keys of set a or b.
set -eu
case "\${1:-}" in a|b) ;; *) echo "usage: \$0 a|b" >&2; exit 2 ;; esac
$(declare -f wait_until _sshd_write_config _sshd_launch _sshd_kill)
OSTREL_SSH_PASSWORD_USER=$OSTREL_SSH_PASSWORD_USER OSTREL_SSH_KEY_USER=$OSTREL_SSH_KEY_USER
_sshd_kill "$dir" swap
_sshd_write_config "$dir" swap "$swap_port" "\$1"
_sshd_launch "$dir" swap "$swap_port"
EOF
  chmod 0755 "$OSTREL_SSH_SWAP_HOST_KEY"
  _OSTREL_SSHD_DIR=$dir
}

stop_sshd() {
  local dir=${_OSTREL_SSHD_DIR:-} user
  [ -n "$dir" ] || return 0
  _sshd_kill "$dir" main
  _sshd_kill "$dir" swap
  if [ -f "$dir/users" ]; then
    for user in $(cat "$dir/users"); do
      id "$user" >/dev/null 2>&1 && userdel "$user" 2>/dev/null
    done
  fi
  unset _OSTREL_SSHD_DIR
  return 0
}
