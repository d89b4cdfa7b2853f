#!/usr/bin/env bash
# Builds Lumidrop and starts it (needs a display).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
exec build/application/lumidrop
