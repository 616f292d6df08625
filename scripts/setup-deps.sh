#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, only when one is missing.
set -euo pipefail
PKGS=(g++ cmake make binutils mold libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev clang
      libcli11-dev nlohmann-json3-dev python3 pybind11-dev python3-dev
      libsystemd-dev pkg-config systemd help2man dpkg-dev file adduser)
# The web debugger: its server (libmicrohttpd) and ctl's client (cpp-httplib), its test
# certificate, the page's npm packages, the browser test.
PKGS+=(libmicrohttpd-dev libcpp-httplib-dev libssl-dev openssl chromium fonts-dejavu-core)
# npm may come with a nodejs from elsewhere; Debian's packages only when there is none.
command -v npm >/dev/null 2>&1 || PKGS+=(nodejs npm)
# The benchmarks' references: cyclictest and the load for the tick timing.
PKGS+=(rt-tests stress-ng)
missing=()
# The Modbus server, and the stock clients its tests drive it with.
PKGS+=(libmodbus-dev pkgconf python3-pymodbus mbpoll)
for p in "${PKGS[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages; install them with:"
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}"
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q "${missing[@]}"
