#!/bin/bash
# The Debian package, built with CPack as `make package` builds it: its name, its files, its
# Depends, then installed with dpkg -i (the service must work from PATH with the installed
# files only), removed with dpkg -r (the state directory stays) and purged (it goes).
# Installing touches the machine, so it runs as root only and cleans up after itself.
#   package_test.sh BUILD_DIR SOURCE_DIR SANITIZER
set -u
build=$1
source=$2
sanitizer=$3
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

[ -z "$sanitizer" ] || skip "a $sanitizer build is not packaged (its binaries need the sanitizer runtime)"
[ "$(id -u)" -eq 0 ] || skip "installing the package needs root (dpkg -i); run the tests as root to cover it"
exec 9>/tmp/tavorin_package_test.lock
flock 9
if dpkg-query -W -f='${Status}' tavorin-plc 2>/dev/null | grep -q "installed"; then
    skip "tavorin-plc is already installed on this machine; the test will not replace it"
fi
for path in /var/lib/tavorin-plc /etc/tavorin-plc; do
    [ ! -e $path ] || skip "$path exists; the test will not touch it"
done

scratch=$(mktemp -d /tmp/tavorin_package_XXXXXX)
cleanup() {
    dpkg -P tavorin-plc >/dev/null 2>&1
    rm -rf "$scratch"
}
trap cleanup EXIT

(cd "$build" && cpack -G DEB -B "$scratch" >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; fail "cpack"; }
arch=$(dpkg --print-architecture)
debs=("$scratch"/tavorin-plc_*_"$arch".deb)
[ -f "${debs[0]}" ] || fail "no tavorin-plc_<version>_$arch.deb in $(ls "$scratch")"
deb=${debs[0]}
version=$("$build/tavorin-plc" --version | awk '{print $NF}')
[ "$(basename "$deb")" = "tavorin-plc_${version}_${arch}.deb" ] || fail "$(basename "$deb") is not of version $version"

contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
expected=(./usr/bin/tavorin-plc ./usr/lib/libtavorin_plc.so ./usr/lib/tavorin_plc.id
          ./usr/share/tavorin-plc/debug_variables.json ./usr/share/tavorin-plc/lumorak.modbus.json
          ./usr/lib/systemd/system/tavorin-plc.service
          ./etc/tavorin-plc/tavorin-plc.toml ./usr/share/man/man1/tavorin-plc.1.gz
          ./usr/lib/tavorin-plc/libtavorin_runtime.a ./usr/lib/tavorin-plc/tavorin_runtime.json
          ./usr/share/tavorin-plc/include/debugger/variable_table.h
          ./usr/share/tavorin-plc/include/cells/iec_types.h)
if [ -d "$source/web" ]; then
    expected+=(./usr/share/tavorin-plc/web/)
fi
for path in "${expected[@]}"; do
    echo "$contents" | grep -qx -- "$path" || fail "$path not in the package"
done
depends=$(dpkg-deb -f "$deb" Depends)
for dep in adduser libc6 libstdc++6 libsystemd0 g++; do
    echo "$depends" | grep -q "$dep" || fail "Depends: $depends lacks $dep"
done
dpkg-deb -e "$deb" "$scratch/control"
grep -qx /etc/tavorin-plc/tavorin-plc.toml "$scratch/control/conffiles" || fail "the configuration is not a conffile"

dpkg -i "$deb" </dev/null >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; fail "dpkg -i"; }
getent passwd tavorin-plc >/dev/null || fail "no system user tavorin-plc"
# From PATH, in an empty directory, with the installed files only.
mkdir "$scratch/elsewhere"
# No web debugger: its default port is fixed, and other tests run at once.
no_http=$(/usr/bin/tavorin-plc run --help | grep -q -- --no-http && echo --no-http)
out=$(cd "$scratch/elsewhere" && env -i PATH=/usr/bin:/bin tavorin-plc run $no_http --duration 1 \
      --config /etc/tavorin-plc/tavorin-plc.toml --state-dir "$scratch/state" --trace LEVEL_IN 2>&1)
rc=$?
echo "$out" | grep -v '^[0-9]'
[ $rc -eq 0 ] || fail "the installed tavorin-plc run exited $rc"
echo "$out" | grep -q "module: *$(readlink -f /usr/lib/libtavorin_plc.so)" || echo "$out" | grep -q "module: */usr/lib/libtavorin_plc.so" || fail "it did not load the installed module"
echo "$out" | grep -q "^[0-9]*,0$" || fail "no trace rows"
# A program in Structured Text, built by the installed service against the runtime in the
# package (once the package carries it).
if [ -e /usr/lib/tavorin-plc/tavorin_runtime.json ]; then
    printf 'PROGRAM COUNTER\nVAR N : INT; END_VAR\nN := N + 1;\nEND_PROGRAM\n' >"$scratch/elsewhere/count.st"
    out=$(cd "$scratch/elsewhere" && env -i PATH=/usr/bin:/bin tavorin-plc run $no_http \
          --program count.st --cycles 5 --virtual-time --trace N --state-dir "$scratch/pstate" 2>&1)
    rc=$?
    [ $rc -eq 0 ] || { echo "$out"; fail "the installed tavorin-plc run --program exited $rc"; }
    echo "$out" | grep -q "^5,5$" || { echo "$out"; fail "no trace row of the fifth cycle"; }
fi
# The commands that talk to the service find the installed one's state directory unasked.
out=$(cd "$scratch/elsewhere" && env -i PATH=/usr/bin:/bin tavorin-plc ctl status 2>&1)
echo "$out" | grep -q "state directory /var/lib/tavorin-plc " || fail "ctl did not look in /var/lib/tavorin-plc: $out"
for command in token login-url "retain show"; do
    (cd "$scratch/elsewhere" && env -i PATH=/usr/bin:/bin tavorin-plc $command --help) | grep -q "/var/lib/tavorin-plc" ||
        fail "$command does not default to /var/lib/tavorin-plc"
done
man -w tavorin-plc >/dev/null 2>&1 || [ -f /usr/share/man/man1/tavorin-plc.1.gz ] || fail "no manual page"

# A removal keeps the retained values; a purge discards them.
mkdir -p /var/lib/tavorin-plc && touch /var/lib/tavorin-plc/retain_buffer_file
dpkg -r tavorin-plc >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; fail "dpkg -r"; }
[ ! -e /usr/bin/tavorin-plc ] || fail "dpkg -r left /usr/bin/tavorin-plc"
[ -e /var/lib/tavorin-plc/retain_buffer_file ] || fail "dpkg -r removed the state directory"
dpkg -P tavorin-plc >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; fail "dpkg -P"; }
[ ! -e /var/lib/tavorin-plc ] || fail "dpkg -P left /var/lib/tavorin-plc"
[ ! -e /etc/tavorin-plc ] || fail "dpkg -P left /etc/tavorin-plc"
leftover=$(find /etc/systemd/system -name 'tavorin-plc*' 2>/dev/null)
[ -z "$leftover" ] || fail "dpkg -P left $leftover"
echo "package $(basename "$deb") built, installed, run, removed and purged"
