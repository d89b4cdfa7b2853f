#!/usr/bin/env bash
# Builds Lumidrop and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
if [ -x build/application/lumidrop ]; then
  exec build/application/lumidrop
fi
echo "The core is built; the window comes with a later change, so there is nothing to start yet."
