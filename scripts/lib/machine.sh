# What the project's scripts need on the Linux machine itself, and the two
# steps that give it to them on a fresh Debian: the check that they run as root
# on Debian, and the installation of the Debian packages still missing (one
# `apt-get update` for the whole run, then only those packages). Sourced by
# scripts/test-all, scripts/demo, scripts/winenv and scripts/fuzz.
#
# Everything else (the Windows cross toolchain, Wine 10, CMake and GoogleTest
# for the Windows and native builds) lives inside the Debian 13 root that
# scripts/winenv makes, never on the machine.

# scripts/winenv: debootstrap makes the root (over an https mirror too); mount,
# mountpoint and flock share it between concurrent runs.
folvane_winenv_packages=(debootstrap ca-certificates mount util-linux)
# scripts/fuzz: the libFuzzer targets build with the machine's clang, its
# libFuzzer and sanitizer runtimes, CMake, Ninja and the GoogleTest source the
# tree configures.
folvane_fuzz_packages=(clang libclang-rt-14-dev cmake ninja-build googletest)

# The name the messages start with: the script that was started.
folvane_script=${folvane_script:-scripts/$(basename "$0")}

folvane_os_id() {
    local file=${FOLVANE_OS_RELEASE:-/etc/os-release}
    [ -r "$file" ] || return 0
    # Read, never sourced: only the ID line counts, with or without quotes.
    sed -n 's/^ID=//p' "$file" | head -n 1 | tr -d "\"'"
}

# Fails with a message saying what is wrong when the script is not run as
# root or not on Debian: both the packages and the build root need both.
folvane_require_root_on_debian() {
    if [ "$(id -u)" != 0 ]; then
        echo "$folvane_script: must run as root (it installs the Debian packages it lacks and" \
            "makes a Debian 13 root with debootstrap, mount and chroot)" >&2
        return 2
    fi
    local os
    os=$(folvane_os_id)
    if [ "$os" != debian ]; then
        echo "$folvane_script: needs Debian (12 or later); this machine is '${os:-unknown}'" \
            "according to ${FOLVANE_OS_RELEASE:-/etc/os-release}" >&2
        return 2
    fi
}

folvane_package_installed() {
    dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null | grep -q '^ii'
}

# Installs those of the named packages that are not installed yet and says
# which. The package lists are read once per run: the first installation
# updates them and tells the scripts it starts (FOLVANE_APT_UPDATED).
folvane_need_packages() {
    local package missing=()
    for package in "$@"; do
        folvane_package_installed "$package" || missing+=("$package")
    done
    [ "${#missing[@]}" -eq 0 ] && return 0
    folvane_require_root_on_debian || {
        echo "$folvane_script: missing Debian packages: ${missing[*]}" >&2
        return 2
    }
    echo "$folvane_script: installing the missing Debian packages: ${missing[*]}" >&2
    # A concurrent run may be installing as well: wait for its lock.
    local apt=(apt-get -q -o DPkg::Lock::Timeout=600)
    if [ -z "${FOLVANE_APT_UPDATED:-}" ]; then
        if ! "${apt[@]}" update; then
            echo "$folvane_script: 'apt-get update' failed" >&2
            return 1
        fi
        export FOLVANE_APT_UPDATED=1
    fi
    if ! DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y --no-install-recommends "${missing[@]}"; then
        echo "$folvane_script: installing ${missing[*]} failed" >&2
        return 1
    fi
}
