#!/usr/bin/env bash
# Runs inside the namespace that tests/support/ssh_netns.sh made: N pairs of
# whole processes, ours then OpenSSH's sftp client (a put and an rm, two
# sessions), each pair run back to back so that both meet the same load.
set -euo pipefail
bench=$1
runs=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

head -c 5242880 /dev/urandom >"$work/bench.bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$LUMIDROP_TEST_SSH_PASSWORD"\n' >"$work/askpass"
chmod +x "$work/askpass"
# Both sides keep their host-key record from one run to the next.
mkdir "$work/config"
export XDG_CONFIG_HOME="$work/config"
ssh_options=(-o BatchMode=no -o StrictHostKeyChecking=no -o UserKnownHostsFile="$work/known_hosts"
  -o PreferredAuthentications=password -o PubkeyAuthentication=no)

now_ns() { date +%s%N; }
ours() {
  "$bench" "$work/bench.bin" 2>"$work/phases"
}
cli() {
  echo "put $work/bench.bin bench.bin" |
    SSH_ASKPASS="$work/askpass" SSH_ASKPASS_REQUIRE=force DISPLAY=none \
      sftp -q "${ssh_options[@]}" -b - "$LUMIDROP_TEST_SSH_USER@127.0.0.1" >/dev/null
  echo "rm bench.bin" |
    SSH_ASKPASS="$work/askpass" SSH_ASKPASS_REQUIRE=force DISPLAY=none \
      sftp -q "${ssh_options[@]}" -b - "$LUMIDROP_TEST_SSH_USER@127.0.0.1" >/dev/null
}
# Seconds that one call of the function named $1 takes.
timed() {
  local start end
  start=$(now_ns)
  "$1"
  end=$(now_ns)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 1e9 }'
}

# One pair first, unreported: both sides record the host key and find their
# binaries in the page cache.
ours
cli

: >"$work/pairs"
for i in $(seq "$runs"); do
  a=$(timed ours)
  b=$(timed cli)
  printf 'pair %2d: lumidrop %s s (%s), sftp client %s s, ratio %s\n' "$i" "$a" \
    "$(cat "$work/phases")" "$b" "$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a / b }')"
  echo "$a $b" >>"$work/pairs"
done

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
printf 'deposit + removal of 5 MiB, %s interleaved pairs of whole processes\n' "$runs"
printf '  lumidrop median:    %.3f s\n' "$(cut -d' ' -f1 "$work/pairs" | median)"
printf '  sftp client median: %.3f s\n' "$(cut -d' ' -f2 "$work/pairs" | median)"
awk '{ print $1 / $2 }' "$work/pairs" | sort -n | awk '
  { v[NR] = $1 }
  END {
    median = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "ratio per pair: min %.2f, median %.2f, max %.2f\n", v[1], median, v[NR]
  }'
