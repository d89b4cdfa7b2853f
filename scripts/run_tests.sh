#!/usr/bin/env bash
# The whole test suite on a fresh Debian 12 machine: packages, build, tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
# The reference tus server of the upload tests, installed once before they run in parallel.
if [ ! -d tests/graphql/tus/node_modules ]; then
  (cd tests/graphql/tus && npm ci --no-audit --no-fund --loglevel=error </dev/null)
fi
ctest --test-dir build --output-on-failure -j"$(nproc)" "$@"
# The unit and integration tests again, under AddressSanitizer and UBSan.
bash scripts/sanitize_tests.sh
