#!/usr/bin/env bash
# make_prefix.sh DIR LOCALES: builds the Wine prefix the end-to-end tests copy for
# each run: 64-bit, a 1024x768 virtual desktop (no window manager needed, no 2 s
# delay when a window closes), and Wine's own Tahoma and Marlett fonts in
# C:\windows\Fonts (Wine does not find them in /usr/share/wine/fonts by itself).
#
# Also compiles the tr_TR.UTF-8 locale into LOCALES (used with LOCPATH, so the
# machine's own locales stay untouched): the sessions run Wine with
# LC_CTYPE=tr_TR.UTF-8, a Turkish Windows (ANSI code page 1254, Turkish dialogs).
set -euo pipefail
dir=$1
locales=$2
if [[ ! -f $locales/tr_TR.UTF-8/LC_CTYPE ]]; then
  mkdir -p "$locales"
  # localedef exits 1 for mere warnings; the files it wrote are what counts.
  localedef -i tr_TR -f UTF-8 "$locales/tr_TR.UTF-8" >/dev/null 2>&1 || true
  if [[ ! -f $locales/tr_TR.UTF-8/LC_CTYPE ]]; then
    echo "make_prefix.sh: cannot compile the tr_TR.UTF-8 locale (Debian package locales)" >&2
    exit 1
  fi
fi
if [[ -f $dir/.complete ]]; then exit 0; fi
rm -rf "$dir"
mkdir -p "$(dirname "$dir")"
export WINEPREFIX=$dir WINEDEBUG=-all LANG=C.UTF-8 WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# This prefix gets its own wineserver; stop exactly that one on any exit.
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' ERR
DISPLAY= /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
cp /usr/share/wine/fonts/*.ttf "$dir/drive_c/windows/Fonts/"
reg=$(mktemp --suffix=.reg)
cat >"$reg" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\Explorer]
"Desktop"="Default"

[HKEY_CURRENT_USER\Software\Wine\Explorer\Desktops]
"Default"="1024x768"
REG
DISPLAY= /usr/lib/wine/wine64 regedit /S "$(DISPLAY= /usr/lib/wine/wine64 winepath -w "$reg" 2>/dev/null)" \
  >/dev/null 2>&1
rm -f "$reg"
# The registry reaches user.reg only when the server exits.
/usr/lib/wine/wineserver -w
touch "$dir/.complete"
