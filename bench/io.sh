#!/usr/bin/env bash
# Runs bench_io and prints how the stream layer compares with the plain loops:
# bench/io.sh [build directory, default build]. Both ratios should stay at or below 1.2.
set -euo pipefail
build=${1:-build}
"$build/bench_io" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_format=json 2>/dev/null | python3 -c '
import json, sys
runs = {b["run_name"]: b["real_time"] for b in json.load(sys.stdin)["benchmarks"] if b["aggregate_name"] == "median"}
print("read_url_full / fread:      %.2f" % (runs["BM_ReadUrlFull"] / runs["BM_FreadLoop"]))
print("open_inflate_url / inflate: %.2f" % (runs["BM_InflateUrl"] / runs["BM_ZlibInflateLoop"]))
'
