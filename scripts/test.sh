#!/bin/sh
# The test command: installs what the build needs, builds everything with
# AddressSanitizer and UndefinedBehaviorSanitizer, runs every test and ends
# with CTest's summary.
set -eu
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset sanitize
cmake --build --preset sanitize
ctest --preset sanitize -j "$(nproc)"
