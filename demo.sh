#!/usr/bin/env bash
# Builds the firmware and the host tests. The virtual board that will run the
# demo is not part of the project yet; until it is, this builds what exists and
# runs the host tests of the LCD glass, which show the digits on the glass model.
set -euo pipefail
cd "$(dirname "$0")"

cmake --preset target >/dev/null
cmake --build --preset target
cmake --preset host >/dev/null
cmake --build --preset host
ctest --preset host -R 'Slcd|Glass'
echo
echo "demo: firmware and host tests built; the virtual board that runs the demo is not built yet."
