#!/usr/bin/env bash
# usage: bench.sh [NAME...]
#
# Takes the named measurements, or all of them, inside an x64 sandbox.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

readonly build=$root/build/bench

# The heap checks of the test prefix would be measured too. This is the sandbox's own copy of the registry.
sed -i '/^"GlobalFlag"=dword:00000030/d' "$WINEPREFIX/system.reg"
# Each of the echo's thousand sockets takes a descriptor.
ulimit -n "$(ulimit -Hn)"

names=$(IFS=, && echo "${*:-*}")
exec "$root/scripts/runtest.sh" "$build" "$build"/bench/{bench.exe,emptywindow.exe,census.dll} \
    -- --minimal --duration=false --order-by=file --test-case="$names"
