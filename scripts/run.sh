#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and starts the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

"$root/scripts/deps.sh"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DOLVREN_BUILD_TESTS=OFF
cmake --build build -j "$(nproc)"

exec "$root/build/bin/OlvrenRender" "$@"
