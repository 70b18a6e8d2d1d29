#!/usr/bin/env bash
# Builds the Debian package of both programs and prints its path on the last line.
#   bash scripts/package.sh [BUILD_DIR]     (default: build-package, a release build without tests)
# An existing build folder keeps its settings; the package installs under /usr, so the tree is
# configured for that prefix and paths written into installed files agree with the package.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-package}
bash scripts/setup.sh
configure=(-DCMAKE_INSTALL_PREFIX=/usr)
if [ ! -f "$build/CMakeCache.txt" ]; then
    configure+=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMARO_BUILD_TESTS=OFF -DLUMARO_BUILD_BENCH=OFF)
fi
cmake -S . -B "$build" "${configure[@]}" >/dev/null
cmake --build "$build"
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/packages/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "package.sh: no single .deb in $build/packages" >&2; exit 1; }
realpath "${debs[0]}"
