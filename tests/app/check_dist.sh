#!/usr/bin/env bash
# check_dist.sh ZIP: the distributable a technician unpacks anywhere must hold
# LumoEX\LumoEX.exe and LumoEX\lumoex.exe, both 32-bit and self-contained
# (check_imports.sh), and LumoEX\tablolar\ with its note, "liste.txt" and every
# template file the list names.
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
for f in LumoEX.exe lumoex.exe tablolar/liste.txt tablolar/OKUBENI.txt; do
  [[ -f $work/LumoEX/$f ]] || fail "no LumoEX/$f"
done
unexpected=$(cd "$work" && find . -mindepth 1 -maxdepth 1 ! -name LumoEX)
[[ -z $unexpected ]] || fail "entries outside LumoEX/: $unexpected"

# Every file the template list names is in the set (the list may use either
# line ending; names are matched as Windows does, without regard to case).
if [[ -f $work/LumoEX/tablolar/liste.txt ]]; then
  listed=0
  while IFS= read -r name || [[ -n $name ]]; do
    name=${name%$'\r'}
    [[ -z $name ]] && continue
    listed=$((listed + 1))
    if [[ -z $(find "$work/LumoEX/tablolar" -maxdepth 1 -type f -iname "$name") ]]; then
      fail "tablolar/liste.txt names $name, which is not in the set"
    fi
  done <"$work/LumoEX/tablolar/liste.txt"
  ((listed > 0)) || fail "tablolar/liste.txt names no file"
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
