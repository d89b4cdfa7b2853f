#!/usr/bin/env bash
# Deposit plus removal of a 5 MiB file (two connections) against a namespaced
# sshd, median of N runs (default 5), beside OpenSSH's sftp client doing a put
# and an rm in two sessions. Needs root; not part of the test suite.
#
#   bash bench/run_sftp_bench.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
cmake -S . -B build-bench -DLUMIDROP_BUILD_TESTS=OFF \
  -DLUMIDROP_BUILD_SHELL=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j4 --target sftp_bench >/dev/null
exec tests/support/ssh_netns.sh bash bench/sftp_bench_inner.sh "$PWD/build-bench/bench/sftp_bench" "$runs"
