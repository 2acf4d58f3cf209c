#!/usr/bin/env bash
# The plug-in's per-file check (HasPreviewHandler over 1,000 files of 20
# extensions) against a bare probe of the handler key, under Wine with the
# build's prefix.
#
#   benchmarks/plugin/run-has-handler-bench.sh [BUILD_DIR] [BENCH ARGS...]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd -P)
cd "$here"
build=${1:-build/win64}
[ "$#" -gt 0 ] && shift
if [ ! -f "$build/CMakeCache.txt" ]; then
    scripts/winenv cmake --preset win64 -B "$build" >/dev/null
fi
scripts/winenv cmake --build "$build" --target has_handler_bench >/dev/null
scripts/winenv tests/wine/wine-run "$build/wineprefix" "$build/benchmarks/has-handler-bench.exe" "$@"
