#!/usr/bin/env bash
# dump_wine.sh LUMOEX_EXE NATIVE_LUMOEX GOLDEN_PREFIX CORPUS
# Runs the Windows lumoex.exe under Wine on a table whose path is Turkish and
# checks that it prints exactly what the Linux build prints, and that an
# unreadable table gives exit code 65 with the file named.
set -euo pipefail
exe=$1 native=$2 golden=$3 corpus=$4
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all LANG=C.UTF-8 DISPLAY=
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
cp -a "$golden" "$WINEPREFIX"

dir="$work/Şirket verileri"
mkdir -p "$dir"
cp "$corpus/db/CUSTOMER.DB" "$dir/müşteri.DB"
cp "$corpus/db/CUSTOMER.MB" "$dir/müşteri.MB"
cp "$corpus/encrypt/encrypted.db" "$dir/şifreli.db"

# The Windows form of an absolute Linux path: the prefix maps Z: to /. Worked
# out here, not asked of winepath, so that no path depends on a Wine process
# started beside the runs under test.
winpath() { printf 'Z:%s' "${1//\//\\}"; }
[[ $(readlink "$WINEPREFIX/dosdevices/z:") == / ]] ||
  { echo "the prefix does not map Z: to /" >&2; exit 1; }

"$native" dump "$dir/müşteri.DB" >"$work/expected"
/usr/lib/wine/wine64 "$exe" dump "$(winpath "$dir/müşteri.DB")" >"$work/actual"
if ! cmp -s "$work/expected" "$work/actual"; then
  echo "Windows and Linux output differ:" >&2
  diff "$work/expected" "$work/actual" | head -20 >&2
  exit 1
fi

set +e
/usr/lib/wine/wine64 "$exe" dump "$(winpath "$dir/şifreli.db")" >/dev/null 2>"$work/err"
code=$?
set -e
if [[ $code -ne 65 ]] || ! grep -q 'şifreli.db: table is password protected' "$work/err"; then
  echo "expected exit 65 naming şifreli.db, got $code: $(cat "$work/err")" >&2
  exit 1
fi
echo "ok: $(wc -l <"$work/actual") lines identical; refusal names the file"
