#!/usr/bin/env bash
# Deposit plus removal of a 5 MiB file (two connections) against a namespaced
# sshd, beside OpenSSH's sftp client doing a put and an rm in two sessions.
# Both sides are timed as whole processes, in N interleaved pairs (default 7);
# the last line is the ratio of each pair, min, median and max. Needs root;
# not part of the test suite.
#
#   bash bench/run_sftp_bench.sh [pairs]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-7}
[ "$runs" -ge 1 ] || { echo "at least one pair" >&2; exit 2; }
cmake -S . -B build-bench -DLUMIDROP_BUILD_TESTS=OFF \
  -DLUMIDROP_BUILD_SHELL=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j3 --target sftp_bench >/dev/null
exec tests/support/ssh_netns.sh bash bench/sftp_bench_inner.sh "$PWD/build-bench/bench/sftp_bench" "$runs"
