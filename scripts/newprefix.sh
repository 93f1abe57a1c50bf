#!/usr/bin/env bash
# Fills the empty Wine prefix from which every sandbox of the target x86 or x64 takes its copy.
set -euo pipefail

settings() {
    cat <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"Microsoft YaHei"="WenQuanYi Micro Hei"
"Microsoft JhengHei"="WenQuanYi Micro Hei"
"SimSun"="WenQuanYi Micro Hei"
"Segoe UI"="Liberation Sans"

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000
REG
    # The checked build's heap overwrites freed blocks.
    [[ $1 != x64 ]] || cat <<'REG'

[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Control\Session Manager]
"GlobalFlag"=dword:00000030
REG
}

timeout 600 "$WINE" wineboot --init
settings "$1" >"$SCRATCH/settings.reg"
timeout 120 "$WINE" regedit /S "$SCRATCH/settings.reg"
timeout 120 "$WINESERVER" --wait
# The user's folders must not lead into the real home folder.
find "$WINEPREFIX/drive_c/users" -type l -exec sh -c 'rm "$1" && mkdir "$1"' sh {} \;
echo disable >"$WINEPREFIX/.update-timestamp"
