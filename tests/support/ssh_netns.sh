#!/usr/bin/env bash
# Runs one test executable inside a network namespace of its own, beside a
# real OpenSSH server on 127.0.0.1:22 and a throwaway account whose home is
# the SFTP start folder. Every run gets its own namespace, account and folder,
# so parallel ctest runs never meet; all of it goes when the run ends.
#
#   ssh_netns.sh <test executable> [arguments...]
#
# Without root (useradd, ip netns) the tests run alone and skip themselves.
set -uo pipefail

for argument in "$@"; do
  [[ $argument == --gtest_list_tests ]] && exec "$@"
done
if [[ $(id -u) -ne 0 ]]; then
  exec "$@"
fi

here=$(cd "$(dirname "$0")" && pwd)
ssh2_dir="$here/../sftp/ssh2"

tag=$(printf '%x%04x' $$ $RANDOM)
namespace="ldt-$tag"
user="ldt$tag"
work=$(mktemp -d /tmp/lumidrop-ssh-XXXXXX)
chmod 0755 "$work"
namespace_made=0
user_made=0

cleanup() {
  if [[ $namespace_made -eq 1 ]]; then
    # Whatever still runs in the namespace (sshd, its sessions, a server a
    # crashed test left behind) is ours: end it by PID.
    for pid in $(ip netns pids "$namespace" 2>/dev/null); do kill -TERM "$pid" 2>/dev/null; done
    for _ in $(seq 50); do
      [[ -z $(ip netns pids "$namespace" 2>/dev/null) ]] && break
      sleep 0.1
    done
    for pid in $(ip netns pids "$namespace" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null; done
    ip netns delete "$namespace" 2>/dev/null
  fi
  if [[ $user_made -eq 1 ]]; then
    for _ in $(seq 50); do userdel -f "$user" 2>/dev/null && break; sleep 0.1; done
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 129' HUP INT TERM

# /etc/passwd is locked by each useradd: parallel runs take turns.
retry() {
  for _ in $(seq 100); do "$@" 2>/dev/null && return 0; sleep 0.1; done
  "$@"
}

if [[ ! -d $ssh2_dir/node_modules/ssh2 ]]; then
  (cd "$ssh2_dir" && flock .npm-ci.lock bash -c \
    '[[ -d node_modules/ssh2 ]] || npm ci --ignore-scripts --no-audit --no-fund >/dev/null') ||
    { echo "npm ci failed in $ssh2_dir" >&2; exit 1; }
fi

mkdir -p -m0755 /run/sshd
password=$(head -c 18 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
retry useradd -M -d "$work/home" -s /bin/sh "$user" || exit 1
user_made=1
echo "$user:$password" | retry chpasswd || exit 1
mkdir -m0755 "$work/home" "$work/keys"
chown "$user:" "$work/home"
ssh-keygen -q -t ed25519 -N '' -C '' -f "$work/keys/sshd_ed25519" || exit 1
ssh-keygen -q -t ed25519 -N '' -C '' -f "$work/keys/other_ed25519" || exit 1
ssh-keygen -q -t ecdsa -b 256 -N '' -C '' -m PEM -f "$work/keys/other_ecdsa" || exit 1

cat >"$work/sshd_config" <<CONFIG
Port 22
ListenAddress 127.0.0.1
HostKey $work/keys/sshd_ed25519
PidFile $work/sshd.pid
UsePAM no
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication no
PermitRootLogin no
StrictModes no
AllowUsers $user
LogLevel DEBUG1
Subsystem sftp /usr/lib/openssh/sftp-server
CONFIG

ip netns add "$namespace" || exit 1
namespace_made=1
ip netns exec "$namespace" ip link set lo up || exit 1
ip netns exec "$namespace" /usr/sbin/sshd -D -e -f "$work/sshd_config" 2>"$work/sshd.log" &
for _ in $(seq 100); do
  grep -q 'Server listening on 127.0.0.1 port 22' "$work/sshd.log" 2>/dev/null && break
  sleep 0.05
done
grep -q 'Server listening' "$work/sshd.log" || { echo "sshd did not start:" >&2; cat "$work/sshd.log" >&2; exit 1; }

ip netns exec "$namespace" env \
  LUMIDROP_TEST_SSH_USER="$user" \
  LUMIDROP_TEST_SSH_PASSWORD="$password" \
  LUMIDROP_TEST_SSH_START_FOLDER="$work/home" \
  LUMIDROP_TEST_SSH_LOG="$work/sshd.log" \
  LUMIDROP_TEST_SSH_CONFIG="$work/sshd_config" \
  LUMIDROP_TEST_SSH_KEYS="$work/keys" \
  LUMIDROP_TEST_SSH2_SERVER="$ssh2_dir/server.js" \
  "$@"
