#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs (nothing else is downloaded).
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    libgtest-dev libgmock-dev libbenchmark-dev
    gcc-arm-none-eabi libstdc++-arm-none-eabi-newlib libnewlib-arm-none-eabi binutils-arm-none-eabi
    clang libclang-rt-14-dev
    libunicorn-dev libelf-dev libcli11-dev nlohmann-json3-dev libyaml-cpp-dev
    gdb-multiarch socat python3 python3-serial time
    gtkwave xvfb xauth imagemagick libxml2-utils
    libboost-dev chromium
)

# The browser board's page is bundled with Node.js and npm (npm ci from
# sim/web/package-lock.json); the machine's own are used when it has them.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
    echo "setup: all ${#packages[@]} packages are installed"
    exit 0
fi

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "setup: installing ${missing[*]}"
"${sudo[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
