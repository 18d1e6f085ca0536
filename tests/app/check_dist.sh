#!/usr/bin/env bash
# check_dist.sh ZIP: the distributable a technician unpacks anywhere must hold
# LumoEX\LumoEX.exe and LumoEX\lumoex.exe, both 32-bit and self-contained
# (check_imports.sh), the guide LumoEX\KULLANIM.txt as Notepad reads it, and
# LumoEX\tablolar\ with its note and nothing else: the
# template tables and their list come from the version 7 distribution, never
# made-up ones.
set -euo pipefail
zip=$(realpath -m "$1")
here=$(cd "$(dirname "$0")" && pwd)
if [[ ! -f $zip ]]; then
  echo "missing: $zip (build the dist target of the win32 preset first)"
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && cmake -E tar xf "$zip")

status=0
fail() {
  echo "$zip: $*"
  status=1
}
for f in LumoEX.exe lumoex.exe KULLANIM.txt tablolar/OKUBENI.txt; do
  [[ -f $work/LumoEX/$f ]] || fail "no LumoEX/$f"
done
# The guide is for Notepad: UTF-8 with a byte-order mark, CRLF line ends only.
guide=$work/LumoEX/KULLANIM.txt
if [[ -f $guide ]]; then
  [[ $(head -c 3 "$guide" | od -An -tx1 | tr -d ' ') == efbbbf ]] || fail "KULLANIM.txt has no UTF-8 byte-order mark"
  iconv -f UTF-8 -t UTF-8 "$guide" >/dev/null 2>&1 || fail "KULLANIM.txt is not UTF-8"
  lf=$(grep -c $'\n' "$guide" || true)
  crlf=$(grep -c $'\r$' "$guide" || true)
  [[ $lf -gt 0 && $lf == "$crlf" ]] || fail "KULLANIM.txt has line ends other than CRLF"
  cmp -s "$guide" "$here/../../app/KULLANIM.txt" || fail "KULLANIM.txt differs from app/KULLANIM.txt"
fi
unexpected=$(cd "$work" && find . -mindepth 1 -maxdepth 1 ! -name LumoEX)
[[ -z $unexpected ]] || fail "entries outside LumoEX/: $unexpected"
if [[ -d $work/LumoEX/tablolar ]]; then
  extra=$(cd "$work/LumoEX/tablolar" && find . -mindepth 1 ! -name OKUBENI.txt)
  [[ -z $extra ]] || fail "tablolar/ holds more than its note: $extra"
fi

for exe in LumoEX.exe lumoex.exe; do
  [[ -f $work/LumoEX/$exe ]] || continue
  format=$(x86_64-w64-mingw32-objdump -f "$work/LumoEX/$exe" | sed -n 's/.*file format //p')
  [[ $format == pei-i386 ]] || fail "$exe is $format, not a 32-bit Windows program"
done
if [[ -f $work/LumoEX/LumoEX.exe && -f $work/LumoEX/lumoex.exe ]]; then
  "$here/check_imports.sh" "$work/LumoEX/LumoEX.exe" "$work/LumoEX/lumoex.exe" || status=1
fi
exit $status
