#!/usr/bin/env bash
# Builds FolvaneReportBench and FolvaneHost in a win64 build tree and runs the
# bench under Wine with that tree's prefix; prints the bench's figures.
#
#   benchmarks/diagnostics/run-report-bench.sh [BUILD_DIR] [BENCH ARGS...]
#
# BUILD_DIR defaults to build/win64 (configured with the win64 preset when
# missing). Bench arguments: --extensions N (5000), --runs R (report runs per
# case, 5), --host-runs H (host starts per case, 11), --host PATH, --load FILE
# (repeatable; "none" is a type nobody previews).
#
# Without --load, the first preview is measured twice: for a file of a sample
# preview handler of the preview rig (registered into the prefix for the run
# and removed again; a real quick-mode preview), and for a file nobody
# previews (the fallback panel). The rig's surrogate processes never end by
# themselves under Wine, so the prefix's wineserver is stopped afterwards.
set -euo pipefail

. "$(dirname "${BASH_SOURCE[0]}")/../support/bench-env.sh"
bench_build "${1:-build/win64}" folvane_report_bench folvane_host
[ "$#" -gt 0 ] && shift

args=("$@")
rig=""
if ! printf '%s\n' "${args[@]+"${args[@]}"}" | grep -qx -- '--load'; then
    if scripts/winenv cmake --build "$build" --target folvane_preview_rig >/dev/null 2>&1 &&
       [ -f "$build/preview_rig/rig-register.exe" ]; then
        rig="$build/preview_rig/rig-register.exe"
        preview_rig_register 'C:\folvane-report-bench-journal'
        run "$rig" --samples 'C:\folvane-report-bench-samples' >/dev/null
        args+=(--load 'C:\folvane-report-bench-samples\sample.fvq')
    else
        echo "preview rig not available: measuring the fallback panel only"
    fi
    args+=(--load none)
fi

cleanup() {
    if [ -n "$rig" ]; then preview_rig_unregister; fi
    wine_teardown
}
trap cleanup EXIT

run "$build/bin/FolvaneReportBench.exe" "${args[@]}"
