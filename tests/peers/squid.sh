#!/usr/bin/env bash
# usage: squid.sh PORT [none|basic|digest|ntlm [USER PASSWORD [DIRECTIVES]]]
#
# Runs a proxy on loopback that lets one user through: alice with the password "secret" unless others are
# given, in the realm "corp" or the NTLM domain CORP. It reaches servers from 127.0.0.2, so that a firewall
# rule can tell its connections from direct ones. Requests are listed in squid-PORT/access.log, each as
# "METHOD URL STATUS USER".
set -euo pipefail
port=$1 scheme=${2:-none} user=${3:-alice} password=${4:-secret}
work=$PWD/squid-$port
helpers=/usr/lib/squid
mkdir -p "$work"
chmod 777 "$work" # Squid drops its rights.

case $scheme in
none) ;;
basic)
    python3 -W ignore -c 'import crypt, sys; print(f"{sys.argv[1]}:{crypt.crypt(sys.argv[2])}")' \
        "$user" "$password" >"$work/users"
    helper="$helpers/basic_ncsa_auth $work/users"
    ;;
digest)
    echo "$user:$password" >"$work/users"
    helper="$helpers/digest_file_auth $work/users"
    ;;
ntlm)
    helper="/usr/bin/ntlm_auth --helper-protocol=squid-2.5-ntlmssp"
    helper+=" --username=$user --domain=CORP --password=$password"
    ;;
*) echo "squid.sh: unknown scheme $scheme" >&2 && exit 2 ;;
esac

{
    cat <<CONF
http_port 127.0.0.1:$port
tcp_outgoing_address 127.0.0.2
visible_hostname squid-$port
dns_nameservers 127.0.0.1
dns_timeout 1 second
pid_filename none
pinger_enable off
netdb_filename none
shutdown_lifetime 0 seconds
max_filedescriptors 1024
cache deny all
cache_mem 0
cache_log $work/cache.log
logformat brief %rm %ru %>Hs %un
access_log stdio:$work/access.log brief
${5-}
CONF
    if [[ $scheme == none ]]; then
        echo "http_access allow all"
    else
        echo "auth_param $scheme program $helper"
        [[ $scheme == ntlm ]] || echo "auth_param $scheme realm corp"
        echo "acl known proxy_auth REQUIRED"
        echo "http_access allow known"
        echo "http_access deny all"
    fi
} >"$work/squid.conf"

# Each instance needs a service name of its own, after which its shared memory is named.
exec squid -N -n "squid$port" -f "$work/squid.conf"
