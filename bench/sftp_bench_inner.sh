#!/usr/bin/env bash
# Runs inside the namespace that tests/support/ssh_netns.sh made.
set -euo pipefail
bench=$1
runs=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ours=$("$bench" "$runs")

head -c 5242880 /dev/urandom >"$work/bench.bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$LUMIDROP_TEST_SSH_PASSWORD"\n' >"$work/askpass"
chmod +x "$work/askpass"
ssh_options=(-o BatchMode=no -o StrictHostKeyChecking=no -o UserKnownHostsFile="$work/known_hosts"
  -o PreferredAuthentications=password -o PubkeyAuthentication=no)
one_cli_run() {
  local start end
  start=$(date +%s.%N)
  echo "put $work/bench.bin bench.bin" |
    SSH_ASKPASS="$work/askpass" SSH_ASKPASS_REQUIRE=force DISPLAY=none \
      sftp -q "${ssh_options[@]}" -b - "$LUMIDROP_TEST_SSH_USER@127.0.0.1" >/dev/null
  echo "rm bench.bin" |
    SSH_ASKPASS="$work/askpass" SSH_ASKPASS_REQUIRE=force DISPLAY=none \
      sftp -q "${ssh_options[@]}" -b - "$LUMIDROP_TEST_SSH_USER@127.0.0.1" >/dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}
cli_times=()
for _ in $(seq "$runs"); do cli_times+=("$(one_cli_run)"); done
cli=$(printf '%s\n' "${cli_times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")

printf 'deposit + removal of 5 MiB, median of %s runs\n' "$runs"
printf '  lumidrop:    %.3f s\n' "$ours"
printf '  sftp client: %.3f s\n' "$cli"
awk -v a="$ours" -v b="$cli" 'BEGIN { printf "  ratio:       %.2f\n", a / b }'
