# Sourced by the benchmarks' run scripts (bash): the win64 build tree, its
# Wine prefix and the stand-ins the benchmarks register there.
#
#   bench_build BUILD_DIR TARGET...  configures BUILD_DIR with the win64 preset
#                                    when it has no cache yet, builds the
#                                    targets (output shown only on failure)
#                                    and sets `build` (absolute) and `prefix`
#   bench_workdir NAME               sets `work` to a fresh $build/NAME
#   win PATH                         the Windows form (Z:\...) of a Unix path
#   run PROGRAM ARGS...              runs a Windows program in the prefix
#   office_standins_register JOURNAL registers the Office stand-ins, a preview
#                                    handler key for .docx (the plug-in only
#                                    takes types that have one) and the
#                                    stand-ins' journal file
#   office_standins_unregister       removes all of that again
#   preview_rig_register JOURNAL_DIR registers the preview rig's handlers, with
#                                    their journal in that Windows folder
#   preview_rig_unregister           removes them
#   wine_teardown                    stops the prefix's wineserver (the rig's
#                                    surrogates never end by themselves)
#
# Each script runs from the project root.

bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd -P)
cd "$bench_root"

bench_build() {
    local dir=$1
    shift
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        scripts/winenv cmake --preset win64 -B "$dir" >/dev/null
    fi
    local log
    if ! log=$(scripts/winenv cmake --build "$dir" --target "$@" 2>&1); then
        printf '%s\n' "$log" >&2
        return 1
    fi
    build=$(cd "$dir" && pwd -P)
    prefix="$build/wineprefix"
}

bench_workdir() {
    work="$build/$1"
    rm -rf "$work"
    mkdir -p "$work"
}

win() { echo "Z:$1" | tr / '\\'; }
run() { scripts/winenv tests/wine/wine-run "$prefix" "$@"; }

bench_handler_key='HKCR\.docx\shellex\{8895b1c6-b41f-4c1c-a562-0d564250836f}'
bench_standin_settings='HKCU\Software\FolvaneTests\OfficeStandins'

office_standins_register() {
    local standin="$build/tests/fixtures/office_standins/folvane_office_standin.exe"
    run "$standin" /register >/dev/null
    run reg add "$bench_handler_key" /ve /d '{6B1D3A51-52C4-4C57-9E11-3F0C2A7D51FF}' /f >/dev/null
    run reg add "$bench_standin_settings" /v Journal /d "$(win "$1")" /f >/dev/null
    run reg add "$bench_standin_settings" /v Behaviour /d '' /f >/dev/null
}

office_standins_unregister() {
    run reg delete "$bench_handler_key" /f >/dev/null 2>&1 || true
    run reg delete "$bench_standin_settings" /f >/dev/null 2>&1 || true
    run "$build/tests/fixtures/office_standins/folvane_office_standin.exe" /unregister >/dev/null 2>&1 || true
}

preview_rig_register() { run "$build/preview_rig/rig-register.exe" --all "$1" >/dev/null; }
preview_rig_unregister() { run "$build/preview_rig/rig-register.exe" --unregister >/dev/null 2>&1 || true; }
wine_teardown() { run --teardown >/dev/null 2>&1 || true; }
