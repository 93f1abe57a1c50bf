#!/usr/bin/env bash
# usage: sandbox.sh [--new-prefix] [--user-display] x86|x64 COMMAND...
#
# Runs a command with a network (loopback only), process tree, display and Wine prefix of its own. All of
# it is gone when the command ends. The command finds $WINE and an empty folder $SCRATCH.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/common.sh"

if [[ ${1-} != --inside ]]; then
    isolate=(unshare --net --pid --mount --mount-proc --fork --kill-child)
    ((EUID == 0)) || isolate+=(--map-current-user --keep-caps)
    "${isolate[@]}" true ||
        die "no private network can be made here; allow user namespaces, or give the container CAP_SYS_ADMIN."
    home=$(mktemp -d -t klorb.XXXXXX)
    trap 'kill -KILL $(jobs -p) 2>/dev/null && wait; rm -rf "$home"' EXIT
    chmod 755 "$home" # Some peers drop their rights.
    # The sandbox ends with this script, however that ends. Its processes are laid out in memory the same way
    # each time: Wine maps some of its own at fixed addresses, and a random layout now and then takes one of
    # them first, so that a process fails to start ("failed to map the shared user data").
    setpriv --pdeathsig KILL setarch "$(uname -m)" --addr-no-randomize "${isolate[@]}" bash "${BASH_SOURCE[0]}" --inside "$home" $$ "$@" <&0 &
    wait $!
    exit
fi

home=$2 outer_pid=$3
shift 3
new_prefix='' user_display=''
[[ $1 != --new-prefix ]] || { new_prefix=1 && shift; }
[[ $1 != --user-display ]] || { user_display=1 && shift; }
target=$1
shift

export PATH=$root/tests/peers:/usr/sbin:/usr/bin:/sbin:/bin:$PATH
export SCRATCH=$home/scratch TMPDIR=$home/tmp PYTHONDONTWRITEBYTECODE=1 PYTHONUNBUFFERED=1
unset {http,https,all,no}_proxy {HTTP,HTTPS,ALL,NO}_PROXY
mkdir -m 1777 "$SCRATCH" "$TMPDIR"
ip link set lo up
mount -t tmpfs tmpfs /dev/shm # Peers that are killed leave their shared memory behind.

# Names are looked up in the hosts file alone; a test may add to it.
printf '127.0.0.1 localhost %s\n' "$(uname -n)" >"$home/hosts"
sed 's/^hosts:.*/hosts: files/' /etc/nsswitch.conf >"$home/nsswitch.conf"
mount --bind "$home/hosts" /etc/hosts
mount --bind "$home/nsswitch.conf" /etc/nsswitch.conf

if [[ -z $user_display ]]; then
    # The display's socket is an abstract one, which belongs to the private network. Its number must still
    # differ from other sandboxes', as the server compiles its key map into a shared file of that number.
    Xvfb :$((100 + outer_pid % 50000)) -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -nolisten unix -noreset \
        3>"$home/display" &>"$home/display.log" &
    await 120 test -s "$home/display" || die "the virtual display did not start: $(<"$home/display.log")"
    export DISPLAY=:$(<"$home/display") LC_ALL=${KLORB_LOCALE:-C.UTF-8}
fi

template=$root/build/deps/prefix-$target
if [[ $new_prefix ]]; then
    export WINEPREFIX=$template
else
    # Windows' own files are shared with the template; the registry and the user's folders are not.
    export WINEPREFIX=$home/prefix
    mkdir -p "$WINEPREFIX/drive_c"
    cp -a "$template"/{*.reg,.update-timestamp,dosdevices} "$WINEPREFIX"
    for folder in "$template"/drive_c/*; do
        case $folder in
        */users | */ProgramData) cp -a "$folder" "$WINEPREFIX/drive_c" ;;
        *) ln -s "$folder" "$WINEPREFIX/drive_c" ;;
        esac
    done
fi

export WINESERVER=/usr/lib/wine/wineserver64 WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES='mscoree,mshtml,winemenubuilder.exe='
if [[ $target == x86 ]]; then
    export WINE=$root/build/deps/wine32/usr/lib/wine/wine WINEARCH=win32
    WINEDLLOVERRIDES+=';winedbg.exe=' # The debugger cannot attach under the emulator.
else
    export WINE=/usr/lib/wine/wine64 WINEARCH=win64
fi
export WINELOADER=$WINE

# One silent sound input and output.
export ALSA_CONFIG_PATH=$home/alsa.conf
echo 'pcm.!default { type null }' >"$ALSA_CONFIG_PATH"

"$@" && exit 0 || exit
