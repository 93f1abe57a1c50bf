#!/usr/bin/env bash
# usage: run.sh [--unattended]
#
# Runs the x64 KLORB inside a sandbox, where nginx stands in for the download server and the public-address
# service. Unattended, it is taken through one run and its summary is saved as a picture.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/common.sh"

readonly build=$root/build/x64 port=8480

is_composited() {
    python3 - <<'PYTHON'
import ctypes

x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
display = ctypes.c_void_p(x11.XOpenDisplay(None))
manager = x11.XInternAtom(display, b"_NET_WM_CM_S%d" % x11.XDefaultScreen(display), 0)
raise SystemExit(0 if x11.XGetSelectionOwner(display, ctypes.c_ulong(manager)) else 1)
PYTHON
}

xdotool getdisplaygeometry &>/dev/null ||
    die "the display $DISPLAY cannot be reached from a private network; unset DISPLAY to get a screenshot instead."

cd "$SCRATCH"
cp "$build"/bin/{KLORB.exe,Ravlin.dll,RavlinPac.exe,Tesmor.dll,skin.zip} .
# A display without a compositing manager would show the windows' shadow as a black frame.
if ! is_composited; then
    python3 -m zipfile -e skin.zip unpacked
    rm unpacked/skin/shadow.png
    python3 -m zipfile -c skin.zip unpacked/*
fi
mkdir conf
printf '[Hosts]\ntrueip=127.0.0.1:%d\ndownload=127.0.0.1:%d\n' $port $port >conf/setup.cfg
nginx.sh $port "$root/scripts/standins" &
await 60 curl -sfo /dev/null "http://127.0.0.1:$port/talvex/api/v1/trueip" || die "nginx did not start; see above."

# An adapter that leads nowhere, for the check to find. Without it, that row fails.
{ ip link add eth0 type veth peer name eth1 && ip address add 192.0.2.2/24 dev eth0 &&
    ip link set eth0 up && ip link set eth1 up; } 2>/dev/null || true

say "KLORB runs in a private network. Its network rows show stand-ins on loopback, not your connection;"
say "the network adapter and the sound devices are stand-ins too."

logs=$build/logs/run
rm -rf "$logs"
mkdir -p "$logs"
trap 'cp ./*.vtx "$logs" 2>/dev/null' EXIT
if [[ ${1-} == --unattended ]]; then
    say "there is no display, so one run is made on a virtual one; it takes about a minute."
    "$WINE" "$build/tests/unattended.exe" &>"$logs/wine.log" || die "the run failed; the logs are in $logs."
    cp screenshot.png "$root/build/screenshot.png"
    say "the summary is in $root/build/screenshot.png"
else
    "$WINE" KLORB.exe &>"$logs/wine.log" || die "KLORB failed; the logs are in $logs."
fi
