#!/usr/bin/env bash
# Builds FolvaneReportBench and FolvaneHost in a win64 build tree and runs the
# bench under Wine with that tree's prefix. Prints the bench's figures.
#
#   benchmarks/diagnostics/run-report-bench.sh [BUILD_DIR] [BENCH ARGS...]
#
# BUILD_DIR defaults to build/win64 (configured with the win64 preset when
# missing); bench arguments: --extensions N (5000), --runs R (report runs, 5),
# --host-runs H (host starts per case, 11), --host PATH, --load FILE.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd -P)
cd "$here"
build=${1:-build/win64}
[ "$#" -gt 0 ] && shift

if [ ! -f "$build/CMakeCache.txt" ]; then
    scripts/winenv cmake --preset win64 -B "$build" >/dev/null
fi
scripts/winenv cmake --build "$build" --target folvane_report_bench folvane_host >/dev/null
scripts/winenv tests/wine/wine-run "$build/wineprefix" "$build/bin/FolvaneReportBench.exe" "$@"
