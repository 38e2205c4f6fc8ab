#!/bin/sh
# Installs every Debian package the project needs to build, test and run
# (libasan8 and libubsan1: the sanitizer runtimes of the CI's sanitized run).
# Safe to run again: it only calls apt-get when something is missing.
# Packages named as arguments are installed too (scripts/setup-fuzz.sh).
set -e

PACKAGES="build-essential cmake ninja-build pkg-config python3 \
libsdl2-dev libimgui-dev sdcc libgtest-dev libgmock-dev libbenchmark-dev \
xvfb x11-apps libasan8 libubsan1 $*"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -z "$missing" ]; then
    echo "setup: all packages present"
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
echo "setup: installing$missing"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends $missing
