#!/usr/bin/env bash
# Quick-mode figures under Wine with the preview rig's drawing handler:
#   1. load ratio: LOAD sent to DoPreview returned through plug-in and host
#      (the host already running, ListLoadNextW) over the bare client, which
#      makes the same activation, initialisation, SetWindow and DoPreview in
#      one process; also the first file of a lister (host start included);
#   2. burst: 200 different files offered back to back to one lister: the
#      handler activations and the time from the last LOAD to its preview
#      over a single load, with the default SupersedeMs and with
#      SupersedeMs=0 (a newer file waits for the older one's handler call:
#      the behaviour before the watchdog), both measured in this run;
#   3. hang: a handler whose DoPreview never returns, HandlerCallMs=2000:
#      the time from its LOAD, and from its DoPreview starting, to the
#      fallback panel, over HandlerCallMs.
#
#   benchmarks/quick/run-quick-bench.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR defaults to build/win64. Registers the rig in the build's Wine
# prefix for the run and removes it again; the rig's surrogates never end by
# themselves under Wine, so the prefix's wineserver is stopped at the end.
set -euo pipefail

. "$(dirname "${BASH_SOURCE[0]}")/../support/bench-env.sh"
runs=${2:-9}
bench_build "${1:-build/win64}" quick_bench quick_bare_client folvane_host folvane_plugin folvane_preview_rig
bench_workdir quick-bench
mkdir -p "$work/one" "$work/burst"
cleanup() {
    preview_rig_unregister
    wine_teardown
}
trap cleanup EXIT

preview_rig_register "$(win "$work/journal")"
journal="$(win "$work/journal")\\preview-rig.journal"
cp "$build/bin/Folvane.wlx64" "$build/bin/FolvaneHost.exe" "$work/"
line() { printf 'Quick bench file %s\r\nSecond line.\r\n' "$1"; }
line a >"$work/one/a.fvq"
line b >"$work/one/b.fvq"
for i in $(seq -w 1 200); do line "$i" >"$work/burst/file$i.fvq"; done
plugin=$(win "$work/Folvane.wlx64")

median() { sed -n "s/^$1 median_ms=\([0-9.]*\).*/\1/p"; }

echo "== bare client: activation, Initialize, SetWindow, DoPreview in one process (to the handler's stamp) =="
bare=$(run "$build/benchmarks/quick-bare-client.exe" "$(win "$work/one/a.fvq")" "$journal" "$runs" | tr -d '\r')
echo "$bare"
b=$(echo "$bare" | sed -n 's/^bare median: \([0-9.]*\) ms.*/\1/p')

echo "== plug-in and host, host running: ListLoadNextW to DoPreview returned =="
next=$(run "$build/benchmarks/quick-bench.exe" next "$plugin" "$(win "$work/one/a.fvq")" "$(win "$work/one/b.fvq")" \
    "$journal" "$runs" | tr -d '\r')
echo "$next"
n=$(echo "$next" | median next)

echo "== plug-in and host, first file of a lister: ListLoadW (host start) to DoPreview returned =="
first=$(run "$build/benchmarks/quick-bench.exe" first "$plugin" "$(win "$work/one/a.fvq")" "$journal" \
    "$(( (runs + 1) / 2 ))" | tr -d '\r')
echo "$first"
f=$(echo "$first" | median first)

# The host reads the Folvane.ini beside the plug-in (none in the prefix's APPDATA).
settings() { printf '[Timeouts]\r\n%s\r\n' "$1" >"$work/Folvane.ini"; }

echo "== burst: 200 files back to back to one lister, SupersedeMs=0 (no supersede) =="
settings "SupersedeMs=0"
burst0=$(run "$build/benchmarks/quick-bench.exe" burst "$plugin" "$(win "$work/burst")" .fvq "$journal" 200 |
    tr -d '\r')
echo "$burst0"

echo "== burst: 200 files back to back to one lister, default SupersedeMs =="
rm -f "$work/Folvane.ini"
burst=$(run "$build/benchmarks/quick-bench.exe" burst "$plugin" "$(win "$work/burst")" .fvq "$journal" 200 |
    tr -d '\r')
echo "$burst"

echo "== hang: DoPreview never returns, HandlerCallMs=2000 =="
settings "HandlerCallMs=2000"
line hang >"$work/one/hang.fvhang"
hang=$(run "$build/benchmarks/quick-bench.exe" hang "$plugin" "$(win "$work/one/hang.fvhang")" "$journal" |
    tr -d '\r') || true
rm -f "$work/Folvane.ini"
echo "$hang"

echo "== figures =="
# NAME VALUE BASELINE [TARGET]: the ratio, and beside it the difference in ms.
ratio() {
    awk -v n="$1" -v v="$2" -v b="$3" -v t="${4:-}" 'BEGIN {
        printf "%s = %.3f%s, difference %+.1f ms\n", n, v / b, (t == "" ? "" : " (target <= " t ")"), v - b }'
}
if [ -n "$b" ] && [ -n "$n" ]; then
    ratio "load ratio, host running (next/bare)" "$n" "$b" 1.10
    printf 'figure\tquick load, host running vs bare client (ms)\t%s\t%s\t1.10\n' "$n" "$b"
else
    printf 'figure\tquick load, host running vs bare client (ms)\t-\t-\t1.10\n'
fi
if [ -n "$b" ] && [ -n "$f" ]; then
    ratio "load ratio, first file with host start (first/bare)" "$f" "$b"
    printf 'figure\tquick load, first file with host start vs bare client (ms)\t%s\t%s\t-\n' "$f" "$b"
fi
last=$(echo "$burst" | sed -n 's/.*last_load_to_preview_ms=\([0-9.]*\).*/\1/p')
acts=$(echo "$burst" | sed -n 's/.*activations=\([0-9]*\).*/\1/p')
last0=$(echo "$burst0" | sed -n 's/.*last_load_to_preview_ms=\([0-9.]*\).*/\1/p')
acts0=$(echo "$burst0" | sed -n 's/.*activations=\([0-9]*\).*/\1/p')
if [ -n "$last" ] && [ -n "$n" ]; then
    echo "burst activations = $acts (target <= 2); with SupersedeMs=0: $acts0"
    ratio "burst last LOAD to preview / single load" "$last" "$n" 1.2
    printf 'figure\tburst of 200: handler activations\t%s\t-\t2\n' "$acts"
    printf 'figure\tburst of 200: last LOAD to preview vs single load (ms)\t%s\t%s\t1.2\n' "$last" "$n"
else
    printf 'figure\tburst of 200: last LOAD to preview vs single load (ms)\t-\t-\t1.2\n'
fi
if [ -n "$last0" ] && [ -n "$n" ]; then
    ratio "burst last LOAD to preview / single load, SupersedeMs=0 (before the watchdog)" "$last0" "$n"
fi
lp=$(echo "$hang" | sed -n 's/.*load_to_panel_ms=\([0-9.]*\).*/\1/p')
dp=$(echo "$hang" | sed -n 's/.*dopreview_to_panel_ms=\([0-9.]*\).*/\1/p')
if [ -n "$lp" ] && [ -n "$dp" ]; then
    ratio "hung handler: LOAD to panel / HandlerCallMs (includes the activation)" "$lp" 2000 1.05
    ratio "hung handler: DoPreview start to panel / HandlerCallMs (before the watchdog: never)" "$dp" 2000
fi
