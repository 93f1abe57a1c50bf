#!/usr/bin/env bash
# usage: danted.sh PORT
#
# Runs an open SOCKS 4 and SOCKS 5 proxy on loopback. It reaches servers from 127.0.0.1.
set -euo pipefail
port=$1
work=$PWD/danted-$port
mkdir -p "$work"
cat >"$work/danted.conf" <<CONF
logoutput: $work/danted.log
internal: 127.0.0.1 port = $port
external: 127.0.0.1
clientmethod: none
socksmethod: none
client pass { from: 127.0.0.0/8 to: 127.0.0.0/8 }
socks pass {
    from: 127.0.0.0/8 to: 127.0.0.0/8
    log: connect
}
CONF
exec danted -f "$work/danted.conf" -p "$work/pid"
