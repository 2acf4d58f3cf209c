#!/usr/bin/env bash
# Full-mode figures under Wine with the Office stand-ins:
#   1. load ratio: a .docx through plug-in and host (FullLoadDelayMs=0) over
#      the same create/open/show sequence made by a bare client;
#   2. browsing: 20 .docx files offered 100 ms apart with the default delay,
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
for i in $(seq -w 1 20); do echo "stand-in document $i" >"$work/browse/file$i.docx"; done
journal="$work/journal.txt"

trap office_standins_unregister EXIT
office_standins_register "$journal"

write_ini() {
    printf '[Logging]\r\nLogPath=%s\r\n[Mode]\r\nWord=full\r\n%s' "$(win "$work/host.log")" "$1" >"$work/Folvane.ini"
}

echo "== load: bare client (create, open, show) =="
bare=$(run "$build/benchmarks/full-bench.exe" bare "$(win "$work/docs/bench.docx")" "$runs" | tr -d '\r')
echo "$bare"
echo "== load: plug-in and host, FullLoadDelayMs=0 =="
write_ini $'FullLoadDelayMs=0\r\n'
host=$(run "$build/benchmarks/full-bench.exe" host "$(win "$work/Folvane.wlx64")" "$(win "$work/docs/bench.docx")" \
    "$runs" | tr -d '\r')
echo "$host"
b=$(echo "$bare" | sed -n 's/^bare median_ms=\([0-9.]*\).*/\1/p')
h=$(echo "$host" | sed -n 's/^host median_ms=\([0-9.]*\).*/\1/p')
if [ -n "$b" ] && [ -n "$h" ]; then
    awk -v h="$h" -v b="$b" 'BEGIN { printf "load ratio host/bare = %.3f (target <= 1.10)\n", h / b }'
fi

echo "== browsing: 20 files 100 ms apart, default FullLoadDelayMs =="
write_ini ''
: >"$journal"
run "$build/benchmarks/full-bench.exe" browse "$(win "$work/Folvane.wlx64")" "$(win "$work/browse")" 20 100 4000 |
    tr -d '\r'
started=$(grep -c ' Word start ' "$journal" || true)
echo "browsing: Word processes started = $started (target <= 1)"
