#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest: once optimised,
# once under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

"$root/scripts/deps.sh"

jobs=$(nproc)
status=0

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs" --timeout 600) || status=1

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOLVREN_SANITIZE=ON -DOLVREN_BUILD_BENCH=OFF
cmake --build build-asan -j "$jobs"
# Without intercept_tls_get_addr=0 the leak check at exit can crash reading a stale dynamic-TLS slot
# (glibc 2.36 with the drivers Mesa loads), whatever the program did.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0
export LSAN_OPTIONS=suppressions=$root/Tests/lsan.supp
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-asan && ctest --output-on-failure -j "$jobs" --timeout 900 -LE nosan) || status=1

exit $status
