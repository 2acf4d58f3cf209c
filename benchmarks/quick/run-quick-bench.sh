#!/usr/bin/env bash
# Quick-mode figures under Wine with the preview rig's drawing handler:
#   1. load ratio: LOAD sent to DoPreview returned through plug-in and host
#      (the host already running, ListLoadNextW), the next file of the class
#      on show ([Speed] ReuseHandlers, the default: the loaded handler shows
#      it) over a bare client that reuses one instance the same way (Unload,
#      Initialize, SetWindow, SetRect, DoPreview; its files 100 ms apart as
#      the host's are, back to back shown beside), and over a bare client that
#      activates a handler per file (the cost without reuse); two classes in
#      turn with KeptHandlers=2 over the same class; with ReuseHandlers=false
#      over the bare client activating per file; also the first file of a
#      lister (host start included);
#   2. burst: 200 different files offered back to back to one lister from
#      its first file on: the handler activations and the time from the last
#      LOAD to its preview over a load that activates its handler on a
#      running host (what the first file's activation holds it to), with the
#      default SupersedeMs and with SupersedeMs=0 (a newer file waits for
#      the older one's handler call: the behaviour before the watchdog); and
#      the same 200 once the first is on show (a key held down in a folder):
#      the last LOAD to its preview over the next file of the same class (1.;
#      at most twice that: the file under way, then the last), all measured
#      in this run;
#   3. reopen: a lister closed and another opened on the same file within
#      KeepHostSeconds (the parked host adopted): ListLoadW to DoPreview
#      returned over ListLoadNextW of the next file on a running host; and
#      the resident memory of the parked host with two kept handlers and
#      their surrogates;
#   4. hang: a handler whose DoPreview never returns, HandlerCallMs=2000:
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
line c >"$work/one/c.fvq2"
for i in $(seq -w 1 200); do line "$i" >"$work/burst/file$i.fvq"; done
plugin=$(win "$work/Folvane.wlx64")

median() { sed -n "s/^$1 median_ms=\([0-9.]*\).*/\1/p"; }

echo "== bare client: activation, Initialize, SetWindow, DoPreview in one process (to the handler's stamp) =="
bare=$(run "$build/benchmarks/quick-bare-client.exe" "$(win "$work/one/a.fvq")" "$journal" "$runs" | tr -d '\r')
echo "$bare"
b=$(echo "$bare" | sed -n 's/^bare median: \([0-9.]*\) ms.*/\1/p')

# PAUSE_MS: the bare client reusing one instance, the files that far apart.
reuse_client() {
    run "$build/benchmarks/quick-bare-client.exe" --reuse "$(win "$work/one/a.fvq")" "$(win "$work/one/b.fvq")" \
        "$journal" "$runs" "$1" | tr -d '\r'
}
reuse_median() { sed -n 's/^reuse median: \([0-9.]*\) ms.*/\1/p'; }

# The host's runs below are files 100 ms apart, each preview painted before
# the next: the baseline pauses the same way. Back to back is shown beside.
echo "== bare client, one instance reused, files 100 ms apart: Unload, Initialize, SetWindow, SetRect, DoPreview (to the handler's stamp) =="
bare_reuse=$(reuse_client 100)
echo "$bare_reuse"
br=$(echo "$bare_reuse" | reuse_median)

echo "== the same, files back to back =="
bare_hot=$(reuse_client 0)
echo "$bare_hot"
bh=$(echo "$bare_hot" | reuse_median)

# The host reads the Folvane.ini beside the plug-in (none in the prefix's APPDATA).
settings() { printf '%s\r\n' "$@" >"$work/Folvane.ini"; }
# FILE_A FILE_B: ListLoadNextW to DoPreview returned, the two files in turn.
next_files() {
    run "$build/benchmarks/quick-bench.exe" next "$plugin" "$(win "$work/one/$1")" "$(win "$work/one/$2")" \
        "$journal" "$runs" | tr -d '\r'
}

echo "== plug-in and host, host running, the next file of the same class: ListLoadNextW to DoPreview returned =="
rm -f "$work/Folvane.ini"
next=$(next_files a.fvq b.fvq)
echo "$next"
n=$(echo "$next" | median next)

echo "== the same, two classes in turn, KeptHandlers=2 =="
settings '[Speed]' 'KeptHandlers=2'
alternating=$(next_files a.fvq c.fvq2)
echo "$alternating"
alt=$(echo "$alternating" | median next)

echo "== the same class, ReuseHandlers=false: a new handler for every file =="
settings '[Speed]' 'ReuseHandlers=false'
fresh=$(next_files a.fvq b.fvq)
echo "$fresh"
nf=$(echo "$fresh" | median next)
rm -f "$work/Folvane.ini"

echo "== plug-in and host, first file of a lister: ListLoadW (host start) to DoPreview returned =="
# Each run starts a host: a closed lister's host is not kept for the next.
settings '[Speed]' 'KeepHostSeconds=0'
first=$(run "$build/benchmarks/quick-bench.exe" first "$plugin" "$(win "$work/one/a.fvq")" "$journal" \
    "$(( (runs + 1) / 2 ))" | tr -d '\r')
echo "$first"
f=$(echo "$first" | median first)

echo "== reopen: lister closed, a new one on the same file, KeepHostSeconds=30, KeptHandlers=2 =="
settings '[Speed]' 'KeepHostSeconds=30' 'KeptHandlers=2'
reopen=$(run "$build/benchmarks/quick-bench.exe" reopen "$plugin" "$(win "$work/one/a.fvq")" \
    "$(win "$work/one/c.fvq2")" "$journal" "$runs" | tr -d '\r') || true
rm -f "$work/Folvane.ini"
echo "$reopen"
ro=$(echo "$reopen" | median reopen)
parked_kb=$(echo "$reopen" | sed -n 's/^parked .*total_kb=\([0-9]*\).*/\1/p')

echo "== burst: 200 files back to back to one lister, SupersedeMs=0 (no supersede) =="
# The activations are counted once the host has ended at the close.
settings '[Timeouts]' 'SupersedeMs=0' '[Speed]' 'KeepHostSeconds=0'
burst0=$(run "$build/benchmarks/quick-bench.exe" burst "$plugin" "$(win "$work/burst")" .fvq "$journal" 200 |
    tr -d '\r')
echo "$burst0"

echo "== burst: 200 files back to back to one lister, default SupersedeMs =="
settings '[Speed]' 'KeepHostSeconds=0'
burst=$(run "$build/benchmarks/quick-bench.exe" burst "$plugin" "$(win "$work/burst")" .fvq "$journal" 200 |
    tr -d '\r')
echo "$burst"

echo "== burst: the same 200 once the first file is on show, default SupersedeMs =="
settings '[Speed]' 'KeepHostSeconds=0'
warm=$(run "$build/benchmarks/quick-bench.exe" burst-warm "$plugin" "$(win "$work/burst")" .fvq "$journal" 200 |
    tr -d '\r')
echo "$warm"

echo "== hang: DoPreview never returns, HandlerCallMs=2000 =="
settings '[Timeouts]' 'HandlerCallMs=2000'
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
# NAME VALUE BASELINE TARGET: the ratio line and the figure; a side that
# measured nothing gives "-", which the table of scripts/bench counts as a
# failure.
figure() {
    if [ -n "$2" ] && [ -n "$3" ]; then
        ratio "$1" "$2" "$3" "$([ "$4" = - ] || echo "$4")"
        printf 'figure\t%s (ms)\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4"
    else
        echo "$1: nothing measured on one side" >&2
        printf 'figure\t%s (ms)\t-\t-\t%s\n' "$1" "$4"
    fi
}
figure "quick next file of the same class vs bare client reusing one instance" "$n" "$br" 1.15
figure "quick next file of the same class vs bare client reusing one instance, files back to back" "$n" "$bh" -
figure "quick next file of the same class vs bare client activating per file" "$n" "$b" -
figure "quick two classes in turn, KeptHandlers=2, vs the same class" "$alt" "$n" 1.2
figure "quick two classes in turn, KeptHandlers=2, vs bare client reusing one instance" "$alt" "$br" -
figure "quick load, ReuseHandlers=false, host running vs bare client activating per file" "$nf" "$b" 1.10
figure "quick reopen within KeepHostSeconds, ListLoadW vs ListLoadNextW on a running host" "$ro" "$n" 1.3
printf 'figure\tparked host with two kept handlers and their surrogates, resident (KiB)\t%s\t-\t-\n' "${parked_kb:--}"
if [ -n "$b" ] && [ -n "$f" ]; then
    ratio "load ratio, first file with host start (first/bare)" "$f" "$b"
    printf 'figure\tquick load, first file with host start vs bare client (ms)\t%s\t%s\t-\n' "$f" "$b"
fi
last=$(echo "$burst" | sed -n 's/.*last_load_to_preview_ms=\([0-9.]*\).*/\1/p')
acts=$(echo "$burst" | sed -n 's/.*activations=\([0-9]*\).*/\1/p')
last0=$(echo "$burst0" | sed -n 's/.*last_load_to_preview_ms=\([0-9.]*\).*/\1/p')
acts0=$(echo "$burst0" | sed -n 's/.*activations=\([0-9]*\).*/\1/p')
lastw=$(echo "$warm" | sed -n 's/.*last_load_to_preview_ms=\([0-9.]*\).*/\1/p')
actsw=$(echo "$warm" | sed -n 's/.*activations=\([0-9]*\).*/\1/p')
echo "burst activations = ${acts:--} (target <= 2); with SupersedeMs=0: ${acts0:--}; once the first is on show: ${actsw:--}"
printf 'figure\tburst of 200: handler activations\t%s\t-\t2\n' "${acts:--}"
figure "burst of 200 from the first file: last LOAD to preview vs a load activating its handler" "$last" "$nf" 1.2
if [ -n "$last0" ] && [ -n "$nf" ]; then
    ratio "burst last LOAD to preview / a load that activates its handler, SupersedeMs=0 (before the watchdog)" \
        "$last0" "$nf"
fi
# The last file waits at most for the file whose calls are under way, then
# its own: twice a single load. More means files were worked off in turn.
figure "burst of 200 once the first is on show: last LOAD to preview vs next file of the same class" "$lastw" "$n" 2
lp=$(echo "$hang" | sed -n 's/.*load_to_panel_ms=\([0-9.]*\).*/\1/p')
dp=$(echo "$hang" | sed -n 's/.*dopreview_to_panel_ms=\([0-9.]*\).*/\1/p')
if [ -n "$lp" ] && [ -n "$dp" ]; then
    ratio "hung handler: LOAD to panel / HandlerCallMs (includes the activation)" "$lp" 2000 1.05
    ratio "hung handler: DoPreview start to panel / HandlerCallMs (before the watchdog: never)" "$dp" 2000
fi
