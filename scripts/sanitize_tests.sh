#!/usr/bin/env bash
# The unit and integration tests built with AddressSanitizer (leaks included)
# and UBSan, into build-asan/. Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DLUMIDROP_SANITIZE=ON -DLUMIDROP_BUILD_SHELL=OFF
cmake --build build-asan -j"$(nproc)"
if [ ! -d tests/graphql/tus/node_modules ]; then
  (cd tests/graphql/tus && npm ci --no-audit --no-fund --loglevel=error </dev/null)
fi
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-asan --output-on-failure -j"$(nproc)" -L 'unit|integration' "$@"
