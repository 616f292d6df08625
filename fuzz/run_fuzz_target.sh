#!/usr/bin/env bash
# Runs one libFuzzer target for a bounded time on a scratch copy of its seed corpus:
#   run_fuzz_target.sh TARGET WORK_DIR SEED_DIR SECONDS [-dict=FILE]
# New inputs go to WORK_DIR only; a finding is written there as crash-*/leak-*/timeout-* and
# the run fails. To keep a finding as a regression input, copy it into the seed directory.
set -euo pipefail
target=$1 work=$2 seeds=$3 seconds=$4
shift 4
rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts" "$work/tmp"
work=$(realpath "$work")
# The targets' scratch files and directories go below the work directory, which the next run
# removes, instead of piling up in /tmp.
export TMPDIR="$work/tmp"
cp -r "$seeds"/. "$work/corpus/" 2>/dev/null || true
cd "$work"
# Paths stay absolute: a target may change its working directory (the retain files live there).
# Every seed first on its own: a regression input fails at once, whatever the time budget.
"$target" -runs=0 "$@" "$work/corpus"
exec "$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" "$@" "$work/corpus"
