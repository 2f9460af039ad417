#!/usr/bin/env bash
# Builds the mixer and runs it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" build-run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORV_TESTS=OFF -DSORV_BENCH=OFF
exec "$root/build-run/src/sorvanex"
