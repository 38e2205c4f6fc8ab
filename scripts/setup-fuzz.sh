#!/bin/sh
# Installs what the libFuzzer targets need (clang and its fuzzer runtime).
# Not part of CI. Then:
#   cmake --preset fuzz && cmake --build --preset fuzz
#   build-fuzz/fuzz/fuzz_savestate -max_total_time=300 corpus/savestate
set -e
PACKAGES="clang libclang-rt-14-dev"
missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
if [ -z "$missing" ]; then
    echo "setup-fuzz: all packages present"
    exit 0
fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
echo "setup-fuzz: installing$missing"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends $missing
