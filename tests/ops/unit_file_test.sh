#!/bin/bash
# systemd-analyze verify on the service's unit, with ExecStart pointing at the built binary
# (verify checks that the command exists). Any complaint about the unit fails the test:
# systemd-analyze reports an unknown key only as a warning.
#   unit_file_test.sh UNIT BINARY
set -u
unit=$1
binary=$2
if ! command -v systemd-analyze >/dev/null; then
    echo "systemd-analyze missing: make deps installs systemd"
    exit 1
fi
scratch=$(mktemp -d /tmp/tavorin_unit_XXXXXX)
trap 'rm -rf "$scratch"' EXIT
sed "s#/usr/bin/tavorin-plc#$binary#" "$unit" > "$scratch/tavorin-plc.service"
grep -q "^ExecStart=$binary run " "$scratch/tavorin-plc.service" || { echo "no ExecStart"; exit 1; }
out=$(systemd-analyze verify --man=no "$scratch/tavorin-plc.service" 2>&1)
rc=$?
echo "$out"
complaints=$(echo "$out" | grep "tavorin-plc.service" || true)
if [ $rc -ne 0 ] || [ -n "$complaints" ]; then
    echo "FAILED: systemd-analyze verify (exit $rc)"
    exit 1
fi
# What the service relies on, each stated once in the unit.
for key in Type=notify WatchdogSec= StateDirectory=tavorin-plc User=tavorin-plc \
           LimitRTPRIO= LimitMEMLOCK= NoNewPrivileges=yes ProtectSystem=strict \
           ProtectHome=yes PrivateTmp=yes StartLimitBurst=3 StartLimitIntervalSec=300 \
           Restart=on-failure; do
    if [ "$(grep -c "^$key" "$unit")" -ne 1 ]; then
        echo "FAILED: $key not set once in the unit"
        exit 1
    fi
done
if grep -q "^RestrictRealtime=yes" "$unit"; then
    echo "FAILED: RestrictRealtime=yes would refuse --rt-priority"
    exit 1
fi
# The restart limit is a [Unit] key: in [Service] systemd would ignore it, and a program that
# hangs would restart for ever.
section=$(awk '/^\[/{s=$0} /^StartLimitBurst=/{print s}' "$unit")
if [ "$section" != "[Unit]" ]; then
    echo "FAILED: StartLimitBurst is in $section, not [Unit]"
    exit 1
fi
echo "unit verified"
