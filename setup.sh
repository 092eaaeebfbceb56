#!/usr/bin/env bash
# Sets up a Debian 12 machine for the project, so that a build after it needs
# no network:
#  1. installs the Debian packages below (through sudo when not run as root);
#  2. fetches the npm packages that each package-lock.json of the repository
#     pins into node_modules/ beside it (npm ci; the browser board's page is
#     bundled from them), after checking that the machine's Node.js is one
#     that every one of those packages admits.
# Nothing else is downloaded.
set -euo pipefail
cd "$(dirname "$0")"

packages=(
    cmake ninja-build g++ pkg-config
    libgtest-dev libgmock-dev libbenchmark-dev
    gcc-arm-none-eabi libstdc++-arm-none-eabi-newlib libnewlib-arm-none-eabi binutils-arm-none-eabi
    clang libclang-rt-14-dev
    # llvm-symbolizer: without it sanitizer stacks have no function names, and the
    # fuzzers' suppression of Unicorn's own leak (by function) matches nothing
    llvm
    libunicorn-dev libelf-dev libdw-dev libcli11-dev nlohmann-json3-dev libyaml-cpp-dev
    gdb-multiarch socat python3 python3-serial time
    python3-dev pybind11-dev python3-pytest python3-pytest-xdist
    gtkwave xvfb xauth imagemagick libxml2-utils
    valgrind lcov
    libboost-dev chromium
)

# Node.js and npm: the machine's own when it has both (checked below against
# what the lockfiles need), Debian's otherwise.
{ command -v node && command -v npm; } >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
    echo "setup: all ${#packages[@]} Debian packages are installed"
else
    sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null 2>&1; then
            echo "setup: installing packages needs root and this machine has no sudo; as root, run: apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
            exit 1
        fi
        sudo=(sudo)
    fi
    echo "setup: installing ${missing[*]}"
    "${sudo[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The npm packages. A failure here leaves the browser board out of the build
# (the console, GDB and every other front end build without it), so it warns
# rather than stops; check.sh then fails on the browser board's test.
lockfiles=()
while IFS= read -r lock; do lockfiles+=("$lock"); done < <(
    find . -path ./build -prune -o -name node_modules -prune -o -name package-lock.json -print | sort)
[ ${#lockfiles[@]} -gt 0 ] || exit 0

node_version=$(node --version)
if ! misfits=$(python3 cmake/node_engines.py --node "$node_version" "${lockfiles[@]}"); then
    echo "setup: $(command -v node) is Node.js $node_version, which these npm packages do not admit:" >&2
    printf '%s\n' "$misfits" | sed 's/^/  /' >&2
    echo "setup: the browser board will be left out of the build; install a Node.js they admit (Debian 12's nodejs does) and run ./setup.sh again" >&2
    exit 0
fi
for lock in "${lockfiles[@]}"; do
    dir=$(dirname "$lock")
    if [ "$dir/node_modules/.package-lock.json" -nt "$lock" ]; then
        echo "setup: the npm packages of ${dir#./} are fetched"
        continue
    fi
    echo "setup: fetching the npm packages of ${dir#./} (npm ci, as ${lock#./} pins them)"
    if ! (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error); then
        echo "setup: could not fetch the npm packages of ${dir#./} (is the npm registry reachable?); the build will leave out what needs them" >&2
    fi
done
