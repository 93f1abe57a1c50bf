#!/usr/bin/env bash
# usage: runtest.sh BUILD-FOLDER PROGRAM [COMPANION...] [-- ARGUMENT...]
#
# Runs one test program inside a sandbox, from a scratch folder that also holds the build's binaries and
# the program's companions. The log files of a failed test are kept in BUILD-FOLDER/logs.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/common.sh"

build=$1
program=$(basename "$2")
shift
cp -r "$build"/bin/. "$SCRATCH"
rm -f "$SCRATCH"/*.vtx
while (($#)) && [[ $1 != -- ]]; do
    cp -r "$1" "$SCRATCH"
    shift
done
cd "$SCRATCH"
python3 "$root/tests/support/hostagent.py"

# Wine makes its desktop when a session's first window is made. When that start fails, no window can be made
# for the rest of the session, and each dialog of the test would fail for a reason that it never names. So
# the desktop is started first, alone, and the test waits for its windows.
WINEDEBUG=-all,err+all "$WINE" explorer.exe /desktop &>"$TMPDIR/desktop.log" &
await 120 eval 'xdotool search --classname explorer.exe &>/dev/null' ||
    die "Wine's desktop did not start: $(<"$TMPDIR/desktop.log")"

status=0
"$WINE" "./$program" "${@:2}" || status=$?
if ((status != 0)); then
    logs=$build/logs/${program%.exe}
    rm -rf "$logs"
    mkdir -p "$logs"
    find . \( -name '*.vtx' -o -name '*.log' \) -exec cp {} "$logs" \;
    echo "$program ended with status $status; its logs are in $logs"
fi
exit $status
