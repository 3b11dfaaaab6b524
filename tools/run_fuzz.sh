#!/bin/sh
# Runs one libFuzzer target for a bounded time: BINARY SEED_CORPUS WORK_DIR.
# CW_FUZZ_SECONDS sets the budget (default 20); new inputs go to WORK_DIR so the
# committed seed corpus stays small.
bin=$1 seeds=$2 work=$3
mkdir -p "$work"
set -- -max_total_time="${CW_FUZZ_SECONDS:-20}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$work"
[ -d "$seeds" ] && set -- "$@" "$seeds"
exec "$bin" "$@"
