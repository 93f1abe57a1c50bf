# Sourced by ./dev. Every need_... function returns at once when it has nothing to do.

readonly toolchain_packages=(cmake ninja-build g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-win32
    libz-mingw-w64-dev doctest-dev dpkg-dev xz-utils python3 librsvg2-bin)
readonly wine_packages=(wine wine64 xvfb xauth iproute2 util-linux python3 fonts-liberation fonts-wqy-microhei)
readonly peer_packages=(nftables curl socat nginx-light squid dante-server tinyproxy microsocks apache2-bin winbind
    xdotool)
readonly source_packages=(cjson tinyxml minizip)

readonly deps=$root/build/deps

check_host() {
    [[ $(uname -sm) == "Linux x86_64" ]] && grep -qsx 'VERSION_CODENAME=bookworm' /etc/os-release ||
        die "this needs Debian 12 on x86-64; run it in a virtual machine or container of that kind."
}

as_root() {
    if ((EUID == 0)); then
        "$@"
    else
        command -v sudo >/dev/null || die "installing packages needs root; install sudo or run this once as root."
        sudo "$@"
    fi
}

need_packages() {
    local installed package missing=()
    installed=$(dpkg-query -W -f '${db:Status-Status} ${Package}:${Architecture}\n' "$@" 2>/dev/null || true)
    for package; do
        grep -qxF -e"installed $package"{,:amd64,:all} <<<"$installed" || missing+=("$package")
    done
    ((${#missing[@]})) || return 0
    say "installing ${missing[*]}"
    as_root flock /run/lock/klorb-install.lock bash "$root/scripts/aptinstall.sh" "${missing[@]}" >&2 ||
        die "the packages above could not be installed; mend what apt reports and try again."
}

# once FOLDER FUNCTION [ARGUMENT...]: has the function fill the folder, unless that was done before.
once() {
    local folder=$1
    [[ ! -e $folder/.complete ]] || return 0
    mkdir -p "$(dirname "$folder")"
    (
        flock 9
        [[ ! -e $folder/.complete ]] || exit 0
        rm -rf "$folder"
        mkdir "$folder"
        cd "$folder"
        "${@:2}" 9>&-
        touch .complete
    ) 9>"$folder.lock"
}

# private_apt SOURCES-LINES ARGUMENT...: runs apt-get in the current folder with package lists of its own,
# so that the system's configuration needs no further source.
private_apt() {
    local state=$PWD/.apt
    local options=(-qq -o Dir::Etc::SourceList="$state/sources.list" -o Dir::Etc::SourceParts="$state/none"
        -o Dir::State::Lists="$state/lists" -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=
        -o APT::Sandbox::User="$(id -un)" -o Acquire::Languages=none -o Acquire::Retries=3)
    mkdir -p "$state/lists/partial" "$state/none"
    echo "$1" >"$state/sources.list"
    apt-get "${options[@]}" update && apt-get "${options[@]}" "${@:2}" >/dev/null ||
        die "'apt-get ${*:2}' failed; check that Debian's archive can be reached and try again."
    rm -rf "$state"
}

# Prints "URI SUITE main" for each Debian archive that the system uses.
debian_archives() {
    apt-get indextargets --no-release-info --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Identifier: Packages' |
        grep -E ' (bookworm|stable)(-security|-updates)? main$' | grep -i debian | sort -u ||
        die "apt has no source for Debian 12's main archive; add one and try again."
}

fetch_sources() {
    local package
    say "fetching the sources of ${source_packages[*]}"
    private_apt "$(debian_archives | sed 's/^/deb-src /')" source "${source_packages[@]}"
    for package in "${source_packages[@]}"; do
        mv "$package"-*/ "$package"
    done
    find . -maxdepth 1 -type f -delete
    # The host's include folder must stay off the cross compilers' path.
    mkdir doctest
    cp /usr/include/doctest/doctest.h doctest/
}

need_toolchain() {
    need_packages "${toolchain_packages[@]}"
    once "$deps/src" fetch_sources
}

# Installing wine32 would break the plain "wine" command on a kernel without 32-bit support, so it is
# unpacked privately, and started through an emulator on such a kernel.
fetch_wine32() {
    local archive version
    archive=$(debian_archives | grep -E ' (bookworm|stable) main$' | head -n 1 | cut -d ' ' -f 1)
    version=$(dpkg-query -W -f '${Version}' libwine:i386)
    say "unpacking the 32-bit Wine loader"
    private_apt "$(debian_archives | sed 's/^/deb [arch=i386] /')" download "wine32:i386=$version"
    dpkg -x wine32_*.deb .
    rm -rf usr/lib/wine/wineserver32 usr/share/wine
    ln -s /usr/lib/i386-linux-gnu usr/lib/
    ln -s /usr/share/wine usr/share/
    if ! /lib/ld-linux.so.2 --version &>/dev/null; then
        say "this kernel runs no 32-bit programs; unpacking an emulator"
        # Debian 12's own emulator spins for most of a minute at each start of Wine.
        private_apt "deb [arch=amd64] $archive bookworm-backports main" download qemu-user/bookworm-backports
        dpkg --fsys-tarfile qemu-user_*.deb | tar -x ./usr/bin/qemu-i386
        mv usr/lib/wine/wine usr/lib/wine/wine.elf
        cat >usr/lib/wine/wine <<'SCRIPT'
#!/bin/sh
WINELOADERNOEXEC=1 exec "${0%/*}/../../bin/qemu-i386" -0 "$0" "$0.elf" "$@"
SCRIPT
        chmod +x usr/lib/wine/wine
    fi
    rm ./*.deb
}

make_prefix() {
    say "preparing Wine for $1"
    "$root/scripts/sandbox.sh" --new-prefix "$1" bash "$root/scripts/newprefix.sh" "$1" ||
        die "Wine could not be set up for $1; see its messages above."
}

# need_wine x86|x64
need_wine() {
    need_packages "${wine_packages[@]}"
    if [[ $1 == x86 ]]; then
        need_packages libwine:i386
        once "$deps/wine32" fetch_wine32
    fi
    once "$deps/prefix-$1" make_prefix "$1"
}

need_peers() { need_packages "${peer_packages[@]}"; }
