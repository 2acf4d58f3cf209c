#!/usr/bin/env bash
# The soak under Wine: LOADS LOADs (default 10,000) through the plug-in and
# the host in one lister, cycling through a preview-handler file (the rig's
# .fvq), a file whose handler class is not registered (fallback panel), a
# download-marked Word file and a plain Word file in full mode (the Office
# stand-in, FullLoadDelayMs=0) and a path longer than 250 characters, each
# LOAD followed by a RESIZE; then CLOSE. A LOAD is timed until its file is
# shown (the rig's journal for the preview handler, the host's log for the
# fallback panel and for Word in the pane), so the host logs to work/host.log.
# Prints the host's counters, its memory as the host logs it when asked (its
# own heap: what its code holds through new; the C runtime's heap; the
# process heap) and the LOAD-to-answer
# times at LOADS/10 and LOADS loads, their growth against the targets, and
# what is left running after CLOSE. Fails when the host's own heap grew more
# than 1 % between the samples.
#
#   benchmarks/soak/run-soak-bench.sh [BUILD_DIR] [LOADS]
#
# Under Wine every preview-handler activation starts a new surrogate (about
# 1.1 s), and Wine never ends one: from about the 67th live surrogate on a
# new one no longer answers the host, so every preview LOAD after some 330
# times out and the figures measure that, not the host. The soak therefore
# ends the host's idle surrogates before each preview LOAD
# (--end-idle-surrogates), as Windows ends them once their objects are
# released; a surrogate whose handler the host keeps loaded for reuse is not
# idle and stays. 1,000 LOADs take about 9 minutes here.
set -euo pipefail

. "$(dirname "${BASH_SOURCE[0]}")/../support/bench-env.sh"
loads=${2:-10000}
bench_build "${1:-build/win64}" soak_bench folvane_host folvane_plugin folvane_office_standin folvane_preview_rig
bench_workdir soak-work
mkdir -p "$work/files"
none_key='HKCR\.fvsoaknone\shellex\{8895b1c6-b41f-4c1c-a562-0d564250836f}'
cleanup() {
    run reg delete "$none_key" /f >/dev/null 2>&1 || true
    office_standins_unregister
    preview_rig_unregister
    wine_teardown
}
trap cleanup EXIT

preview_rig_register "$(win "$work/journal")"
office_standins_register "$work/office.journal"
# A handler key whose class is registered nowhere: the host shows its panel.
run reg add "$none_key" /ve /d '{00000000-0000-0000-0000-00000000501A}' /f >/dev/null

cp "$build/bin/Folvane.wlx64" "$build/bin/FolvaneHost.exe" "$work/"
# What is left after CLOSE is counted: the closed lister's host is not kept.
printf '[Mode]\r\nWord=full\r\nFullLoadDelayMs=0\r\n[Logging]\r\nLogPath=%s\r\n[Speed]\r\nKeepHostSeconds=0\r\n' \
    "$(win "$work/host.log")" >"$work/Folvane.ini"
printf 'Soak file\r\nSecond line.\r\n' >"$work/files/handler.fvq"
printf 'no handler class\r\n' >"$work/files/nohandler.fvsoaknone"
printf 'stand-in document\r\n' >"$work/files/plain.docx"
printf 'stand-in document, downloaded\r\n' >"$work/files/marked.docx"
# Wine keeps an alternate stream as a directory entry of that name.
printf '[ZoneTransfer]\r\nZoneId=3\r\n' >"$work/files/marked.docx:Zone.Identifier"
long="$work/files"
for i in 1 2 3 4 5; do long="$long/$(printf 'long-folder-%02d-%040d' "$i" 0)"; done
mkdir -p "$long"
printf 'deep\r\n' >"$long/deep.fvsoaknone"

run "$build/benchmarks/soak-bench.exe" "$(win "$work/Folvane.wlx64")" "$(win "$work")" "$loads" $((loads / 10)) \
    "$(win "$work/journal")\\preview-rig.journal" "$(win "$work/host.log")" --end-idle-surrogates \
    "preview=$(win "$work/files/handler.fvq")" "panel=$(win "$work/files/nohandler.fvsoaknone")" \
    "panel=$(win "$work/files/marked.docx")" "word=$(win "$work/files/plain.docx")" \
    "panel=$(win "$long/deep.fvsoaknone")" |
    tr -d '\r'
