#!/usr/bin/env bash
# Full-mode figures under Wine with the Office stand-ins:
#   1. load ratio: a .docx through plug-in and host (FullLoadDelayMs=0) over
#      the same create/open/show sequence made by a bare client;
#   2. second document: with the host running, a second .docx through
#      ListLoadNextW over the bare client's second document in the same Word;
#   3. browsing: 20 .docx files offered 100 ms apart with the default delay,
#      counting the Word processes started.
#
#   benchmarks/full/run-full-bench.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR defaults to build/win64. Uses the build's Wine prefix; registers
# the stand-ins and a preview-handler key for .docx there (the plug-in only
# takes types that have one) and removes both at the end.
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
for i in $(seq -w 1 20); do echo "stand-in document $i" >"$work/browse/file$i.docx"; done
journal="$work/journal.txt"

trap office_standins_unregister EXIT
office_standins_register "$journal"

write_ini() {
    # Each run times a host's start: a closed lister's host is not kept.
    printf '[Logging]\r\nLogPath=%s\r\n[Speed]\r\nKeepHostSeconds=0\r\n[Mode]\r\nWord=full\r\n%s' \
        "$(win "$work/host.log")" "$1" >"$work/Folvane.ini"
}

# Prints the ratio of the host's median over the bare client's and hands it
# to the table of scripts/bench: figure name, bare output and its tag, host
# output and its tag.
compare() {
    local b h
    b=$(echo "$2" | sed -n "s/^$3 median_ms=\([0-9.]*\).*/\1/p")
    h=$(echo "$4" | sed -n "s/^$5 median_ms=\([0-9.]*\).*/\1/p")
    if [ -z "$b" ] || [ -z "$h" ]; then
        echo "$1: no median on one side" >&2
        printf 'figure\tfull %s vs bare client (ms)\t-\t-\t1.10\n' "$1"
        return 1
    fi
    awk -v h="$h" -v b="$b" -v n="$1" 'BEGIN { printf "%s: host/bare = %.3f (target <= 1.10)\n", n, h / b }'
    printf 'figure\tfull %s vs bare client (ms)\t%s\t%s\t1.10\n' "$1" "$h" "$b"
}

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

echo "== browsing: 20 files 100 ms apart, default FullLoadDelayMs =="
write_ini ''
: >"$journal"
run "$build/benchmarks/full-bench.exe" browse "$(win "$work/Folvane.wlx64")" "$(win "$work/browse")" 20 100 4000 |
    tr -d '\r'
started=$(grep -c ' Word start ' "$journal" || true)
echo "browsing: Word processes started = $started (target <= 1)"
printf 'figure\tfull browsing, 20 files 100 ms apart: Word processes started\t%s\t-\t1\n' "$started"
