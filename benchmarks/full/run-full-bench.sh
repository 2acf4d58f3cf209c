#!/usr/bin/env bash
# Full-mode figures under Wine with the Office stand-ins:
#   1. load ratio: a .docx through plug-in and host (FullLoadDelayMs=0) over
#      the same create/open/show sequence made by a bare client;
#   2. second document: with the host running, a second .docx through
#      ListLoadNextW over the bare client's second document in the same Word;
#   3. after another file: a .docx right after a file of another type (shown
#      in quick mode), with the default KeepOfficeSeconds, over the second
#      document with Word running (2.) measured in the same run; and the same
#      with KeepOfficeSeconds=0 (Word started again), printed; and both again
#      with the stand-in's window-per-document behaviour (Word's own windows
#      go with their documents, so neither path has a window to reuse),
#      printed;
#   4. browsing: 20 .docx files offered 100 ms apart with the default delay,
#      counting the Word processes started.
#
#   benchmarks/full/run-full-bench.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR defaults to build/win64. Uses the build's Wine prefix; registers
# the stand-ins and a preview-handler key for .docx there (the plug-in only
# takes types that have one) and for the other type, .fvother (a handler
# that is not there: the pane shows the panel), and removes them at the end.
set -euo pipefail

. "$(dirname "${BASH_SOURCE[0]}")/../support/bench-env.sh"
runs=${2:-5}
bench_build "${1:-build/win64}" full_bench folvane_office_standin folvane_host folvane_plugin
bench_workdir full-bench
mkdir -p "$work/docs" "$work/browse"

plugin=$(find "$build/bin" -maxdepth 1 -name 'Folvane.wlx64' | head -1)
[ -n "$plugin" ] || { echo "full-bench: Folvane.wlx64 not built" >&2; exit 1; }
cp "$plugin" "$build/bin/FolvaneHost.exe" "$work/"
echo "stand-in document" >"$work/docs/bench.docx"
echo "second stand-in document" >"$work/docs/second.docx"
echo "a file of another type" >"$work/docs/between.fvother"
for i in $(seq -w 1 20); do echo "stand-in document $i" >"$work/browse/file$i.docx"; done
journal="$work/journal.txt"

other_key='HKCR\.fvother\shellex\{8895b1c6-b41f-4c1c-a562-0d564250836f}'
unregister() {
    run reg delete "$other_key" /f >/dev/null 2>&1 || true
    office_standins_unregister
}
trap unregister EXIT
office_standins_register "$journal"
run reg add "$other_key" /ve /d '{6B1D3A51-52C4-4C57-9E11-3F0C2A7D51FF}' /f >/dev/null

# $1: more of [Mode]; $2: more of [Speed] (the profile reader reads the
# first section of a name only, so each is written once).
write_ini() {
    # Each run times a host's start: a closed lister's host is not kept.
    printf '[Logging]\r\nLogPath=%s\r\n[Speed]\r\nKeepHostSeconds=0\r\n%s[Mode]\r\nWord=full\r\n%s' \
        "$(win "$work/host.log")" "${2:-}" "${1:-}" >"$work/Folvane.ini"
}

median_of() { echo "$1" | sed -n "s/^$2 median_ms=\([0-9.]*\).*/\1/p"; }

# Prints the ratio of a median over its baseline's and hands it to the table
# of scripts/bench: figure name, baseline output and its tag, measured output
# and its tag, the target and what the baseline is.
ratio_figure() {
    local b h
    b=$(median_of "$2" "$3")
    h=$(median_of "$4" "$5")
    if [ -z "$b" ] || [ -z "$h" ]; then
        echo "$1: no median on one side" >&2
        printf 'figure\tfull %s vs %s (ms)\t-\t-\t%s\n' "$1" "$7" "$6"
        return 1
    fi
    awk -v h="$h" -v b="$b" -v n="$1" -v t="$6" -v w="$7" \
        'BEGIN { printf "%s: ratio over %s = %.3f (%s), %.1f ms more\n", n, w, h / b,
                 t == "-" ? "printed" : "target <= " t, h - b }'
    printf 'figure\tfull %s vs %s (ms)\t%s\t%s\t%s\n' "$1" "$7" "$h" "$b" "$6"
}

# The host's median over the bare client's.
compare() { ratio_figure "$1" "$2" "$3" "$4" "$5" 1.10 "bare client"; }

echo "== load: bare client (create, open, show) =="
bare=$(run "$build/benchmarks/full-bench.exe" bare "$(win "$work/docs/bench.docx")" "$runs" | tr -d '\r')
echo "$bare"
echo "== load: plug-in and host, FullLoadDelayMs=0 =="
write_ini $'FullLoadDelayMs=0\r\n'
host=$(run "$build/benchmarks/full-bench.exe" host "$(win "$work/Folvane.wlx64")" "$(win "$work/docs/bench.docx")" \
    "$runs" | tr -d '\r')
echo "$host"
compare "load, first document with host start" "$bare" bare "$host" host

echo "== second document: bare client, the same Word =="
bare2=$(run "$build/benchmarks/full-bench.exe" bare2 "$(win "$work/docs/bench.docx")" "$(win "$work/docs/second.docx")" \
    "$runs" | tr -d '\r')
echo "$bare2"
echo "== second document: ListLoadNextW with the host running, FullLoadDelayMs=0 =="
host2=$(run "$build/benchmarks/full-bench.exe" host2 "$(win "$work/Folvane.wlx64")" "$(win "$work/docs/bench.docx")" \
    "$(win "$work/docs/second.docx")" "$runs" | tr -d '\r')
echo "$host2"
compare "load, second document with host running" "$bare2" bare2 "$host2" host2

echo "== after another file: ListLoadNextW of a .docx right after a quick-mode file, default KeepOfficeSeconds =="
after=$(run "$build/benchmarks/full-bench.exe" host3 "$(win "$work/Folvane.wlx64")" "$(win "$work/docs/bench.docx")" \
    "$(win "$work/docs/between.fvother")" "$(win "$work/docs/second.docx")" "$runs" | tr -d '\r')
echo "$after"
ratio_figure "Word document after a file of another type" "$host2" host2 "$after" host3 1.20 \
    "second document with Word running"
echo "== after another file with KeepOfficeSeconds=0 (Word started again), printed =="
write_ini $'FullLoadDelayMs=0\r\n' $'KeepOfficeSeconds=0\r\n'
restart=$(run "$build/benchmarks/full-bench.exe" host3 "$(win "$work/Folvane.wlx64")" "$(win "$work/docs/bench.docx")" \
    "$(win "$work/docs/between.fvother")" "$(win "$work/docs/second.docx")" "$runs" | tr -d '\r')
echo "$restart"
ratio_figure "Word document after a file of another type, KeepOfficeSeconds=0" "$host2" host2 "$restart" host3 - \
    "second document with Word running" || true

echo "== the same two with a window per document, as Word's own windows go (printed) =="
# Word closes a document's window with the document: neither path has a
# window left to show the next one in.
write_ini $'FullLoadDelayMs=0\r\n'
run reg add "$bench_standin_settings" /v Behaviour /d window-per-document /f >/dev/null
host2w=$(run "$build/benchmarks/full-bench.exe" host2 "$(win "$work/Folvane.wlx64")" "$(win "$work/docs/bench.docx")" \
    "$(win "$work/docs/second.docx")" "$runs" | tr -d '\r') || true
echo "$host2w"
afterw=$(run "$build/benchmarks/full-bench.exe" host3 "$(win "$work/Folvane.wlx64")" "$(win "$work/docs/bench.docx")" \
    "$(win "$work/docs/between.fvother")" "$(win "$work/docs/second.docx")" "$runs" | tr -d '\r') || true
echo "$afterw"
run reg add "$bench_standin_settings" /v Behaviour /d '' /f >/dev/null
ratio_figure "Word document after a file of another type, a window per document" "$host2w" host2 "$afterw" host3 - \
    "second document with Word running, a window per document" || true

echo "== browsing: 20 files 100 ms apart, default FullLoadDelayMs =="
write_ini ''
: >"$journal"
run "$build/benchmarks/full-bench.exe" browse "$(win "$work/Folvane.wlx64")" "$(win "$work/browse")" 20 100 4000 |
    tr -d '\r'
started=$(grep -c ' Word start ' "$journal" || true)
echo "browsing: Word processes started = $started (target <= 1)"
printf 'figure\tfull browsing, 20 files 100 ms apart: Word processes started\t%s\t-\t1\n' "$started"
