#!/usr/bin/env bash
# Builds the Windows packages of both programs and prints their paths: the portable zip
# (lumarodns.exe, lumarodns-cli.exe, README.txt) and the NSIS installer (Program Files, a
# Start-menu entry). A release cross build without tests in build-windows-package/; the
# packages themselves come from its `package` target (CPack ZIP and NSIS, cmake/Packaging.cmake).
#   bash scripts/package-windows.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-windows-package}
bash scripts/setup.sh --test
source scripts/lib/windows-stage.sh
windows_build "$build" "${LUMARO_WINDOWS_HOST_BUILD:-build-windows-host}" \
    -DCMAKE_BUILD_TYPE=Release -DLUMARO_BUILD_TESTS=OFF
rm -rf "$build/packages"
cmake --build "$build" --target package >/dev/null
realpath "$build"/packages/lumarodns-*-windows-x64.zip "$build"/packages/lumarodns-*-windows-x64.exe
