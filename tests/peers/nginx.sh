#!/usr/bin/env bash
# usage: nginx.sh PORT FOLDER [DIRECTIVES]
#
# Serves the folder on loopback, with further directives for the server block. Requests are listed in
# nginx-PORT/access.log.
set -euo pipefail
port=$1
work=$PWD/nginx-$port
mkdir -p "$work" "$2"
cat >"$work/nginx.conf" <<CONF
daemon off;
master_process off;
error_log $work/error.log;
pid $work/pid;
events { worker_connections 2048; }
http {
    access_log $work/access.log;
    $(printf "%s_temp_path $work/temp; " client_body proxy fastcgi uwsgi scgi)
    server {
        listen 127.0.0.1:$port;
        root $(realpath "$2");
        ${3-}
    }
}
CONF
exec nginx -e stderr -p "$work" -c "$work/nginx.conf"
