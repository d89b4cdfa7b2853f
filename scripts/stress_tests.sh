#!/usr/bin/env bash
# The whole suite under load: every core kept busy by a second compile of the
# tree, and every test run up to three times at twice as many at once as
# there are cores. Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
if [ ! -d tests/graphql/tus/node_modules ]; then
  (cd tests/graphql/tus && npm ci --no-audit --no-fund --loglevel=error </dev/null)
fi

load_dir=$(mktemp -d /tmp/lumidrop-load-XXXXXX)
load_pid=
stop_load() {
  [ -n "$load_pid" ] && kill -- -"$load_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$load_dir"
}
trap stop_load EXIT

# The load: the same tree configured apart and built again and again, in a
# process group of its own so that it all stops with the tests.
cores=$(nproc)
set -m
(
  cmake -S . -B "$load_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMIDROP_BUILD_TESTS=OFF >/dev/null
  while true; do
    cmake --build "$load_dir" -j"$cores" >/dev/null 2>&1 || true
    cmake --build "$load_dir" --target clean >/dev/null 2>&1 || true
  done
) &
load_pid=$!
set +m

ctest --test-dir build --output-on-failure -j$((2 * cores)) --repeat until-fail:3 "$@"
