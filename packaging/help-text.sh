#!/bin/bash
# What help2man reads to make the manual page: the help of tavorin-plc and of each of its
# subcommands (and theirs), one after the other. The build writes a wrapper named tavorin-plc
# that runs
#   help-text.sh BINARY --help | --version
set -e
binary=$1
plc() { (exec -a tavorin-plc "$binary" "$@"); }
subcommands() { plc "$@" --help | sed -n '/^Subcommands:/,$p' | awk 'NR > 1 && /^  [a-z]/ {print $1}'; }
if [ "$2" = "--version" ]; then
    plc --version
    exit
fi
plc --help
for command in $(subcommands); do
    for sub in "" $(subcommands "$command"); do
        echo
        echo "Command $command${sub:+ $sub}:"
        plc $command $sub --help | tail -n +2
    done
done
