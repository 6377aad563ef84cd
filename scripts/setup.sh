#!/usr/bin/env bash
# Installs, from Debian's packages only, what the modules' build needs, and on request what
# the demo or the tests need besides:
#   scripts/setup.sh              the build's dependencies (the modules, the package)
#   scripts/setup.sh demo         ... and what scripts/demo.sh uses (sox, python3)
#   scripts/setup.sh tests        ... and the test toolchain (scripts/test.sh)
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

build=(
    build-essential cmake ninja-build pkg-config ccache
    juce-modules-source
    libmysofa-dev
    fst-dev
    libfftw3-dev
    libnetcdf-dev
    libasound2-dev libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev
    libxcomposite-dev libfreetype-dev libfontconfig-dev
)
demo=(sox python3)
tests=(
    "${demo[@]}"
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth fonts-dejavu-core libxtst-dev
    libmysofa-utils
    liblo-tools
    iproute2 util-linux
    ardour
    lintian
)

packages=("${build[@]}")
for group in "$@"; do
    case "$group" in
        demo) packages+=("${demo[@]}") ;;
        tests) packages+=("${tests[@]}") ;;
        *) echo "setup: unknown set '$group' (known: demo, tests)" >&2; exit 2 ;;
    esac
done

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "setup: all ${#packages[@]} packages present"
    exit 0
fi

if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
echo "setup: installed ${missing[*]}"
