#!/usr/bin/env bash
# Installs packages, as root. The servers among them serve only as test peers, so the system services
# that they bring are neither started nor left enabled.
set -euo pipefail

services() { find /etc/init.d -type f -printf '%f\n' 2>/dev/null | sort; }

if [[ ! -e /usr/sbin/policy-rc.d ]]; then
    trap 'rm -f /usr/sbin/policy-rc.d' EXIT
    printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
    chmod +x /usr/sbin/policy-rc.d
fi

before=$(services || true)
[[ $* != *:i386* ]] || dpkg --add-architecture i386
apt-get -qq update
DEBIAN_FRONTEND=noninteractive apt-get -qq -y -o DPkg::Lock::Timeout=600 -o Acquire::Retries=3 \
    --no-install-recommends install "$@" >/dev/null
for service in $(comm -13 <(echo "$before") <(services) | grep -xE 'nginx|squid|danted|tinyproxy|microsocks|winbind'); do
    update-rc.d "$service" disable
done
