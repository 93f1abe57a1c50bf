#!/usr/bin/env bash
# usage: tinyproxy.sh PORT [USER PASSWORD]
#
# Runs an HTTP proxy on loopback that also opens CONNECT tunnels to any port. Given a user, it asks for Basic
# credentials. Requests are logged in tinyproxy-PORT/tinyproxy.log.
set -euo pipefail
port=$1
work=$PWD/tinyproxy-$port
mkdir -p "$work"
chmod 777 "$work" # It drops its rights.
{
    cat <<CONF
User nobody
Group nogroup
Port $port
Listen 127.0.0.1
Timeout 60
LogFile "$work/tinyproxy.log"
LogLevel Info
MaxClients 20
Allow 127.0.0.0/8
DisableViaHeader Yes
CONF
    (($# < 3)) || echo "BasicAuth $2 $3"
} >"$work/tinyproxy.conf"
exec tinyproxy -d -c "$work/tinyproxy.conf"
