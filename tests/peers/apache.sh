#!/usr/bin/env bash
# usage: apache.sh PORT FOLDER [NONCE-LIFETIME]
#
# Serves the folder on loopback behind Digest authentication, to alice with the password "secret" in the
# realm "corp". /moved redirects to /page. A nonce answered later than NONCE-LIFETIME seconds (default 300)
# after it was issued is refused as stale.
set -euo pipefail
port=$1
work=$PWD/apache-$port
mkdir -p "$work" "$2"
echo "alice:corp:$(printf alice:corp:secret | md5sum | cut -d' ' -f1)" >"$work/users"
{
    for module in mpm_prefork alias auth_digest authn_core authn_file authz_core authz_user; do
        echo "LoadModule ${module}_module /usr/lib/apache2/modules/mod_$module.so"
    done
    cat <<CONF
ServerName 127.0.0.1
Listen 127.0.0.1:$port
User nobody
Group nogroup
PidFile $work/pid
DefaultRuntimeDir $work
ErrorLog $work/error.log
DocumentRoot $(realpath "$2")
<Location />
    AuthType Digest
    AuthName corp
    AuthUserFile $work/users
    AuthDigestNonceLifetime ${3:-300}
    Require valid-user
</Location>
<Location /moved>
    Redirect http://127.0.0.1:$port/page
</Location>
CONF
} >"$work/apache.conf"
exec apache2 -f "$work/apache.conf" -DFOREGROUND
