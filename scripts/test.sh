#!/usr/bin/env bash
# Installs what is missing, builds LumaroDNS and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
# No include runs up the layers (seconds, so before everything that takes minutes).
bash scripts/check-layers.sh
bash scripts/setup.sh --test
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 600
# The unit tests at full optimisation too, in a build of their own that builds nothing else: a
# fault only one optimisation level shows (reading past a buffer, say) is still a fault.
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMARO_BUILD_GUI=OFF -DLUMARO_BUILD_BENCH=OFF
cmake --build build-release --target lumaro_unit_tests
ctest --test-dir build-release -L unit --no-tests=error --output-on-failure -j "$(nproc)" --timeout 600
bash scripts/test-package.sh build
bash scripts/test-backup.sh build
bash scripts/test-networkmanager.sh build
bash scripts/test-windows.sh
bash scripts/test-fuzz.sh
bash scripts/test-sanitizers.sh
