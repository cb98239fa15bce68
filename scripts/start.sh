#!/usr/bin/env bash
# Sets up and builds Tonkari, then starts its window.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh >/dev/null
exec build/bin/tonkari "$@"
