#!/usr/bin/env bash
# migrate_wine.sh LUMOEX_EXE NATIVE_LUMOEX GOLDEN_PREFIX
# The Windows lumoex.exe under Wine, where the run's lock is LockFileEx and
# its undo writes through Windows handles:
#   - a run that an unwritable value ends after its first write leaves the
#     target byte-identical (its report aside) and no record behind;
#   - two runs started together on one site: one migrates, the other is held
#     off by the first's lock.
set -euo pipefail
exe=$1 native=$2 golden=$3
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all LANG=C.UTF-8 DISPLAY=
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
cp -a "$golden" "$WINEPREFIX"

# The Windows form of an absolute Linux path: the prefix maps Z: to /. Worked
# out here, not asked of winepath, so that no path depends on a Wine process
# started beside the runs under test.
winpath() { printf 'Z:%s' "${1//\//\\}"; }
[[ $(readlink "$WINEPREFIX/dosdevices/z:") == / ]] ||
  { echo "the prefix does not map Z: to /" >&2; exit 1; }
# Every file and directory of a tree with its digest, the run reports aside.
tree() {
  (cd "$1" && find . -path ./LumoEX-aktarim-raporu-\* -prune -o -print0 | sort -z |
    xargs -0 -I{} sh -c 'if [ -d "{}" ]; then echo "{}/"; else md5sum "{}"; fi')
}
migrate() {
  /usr/lib/wine/wine64 "$exe" migrate --legacy "$(winpath "$1/v6")\\" \
    --target "$(winpath "$1/v7")\\" --templates "$(winpath "$1/tablolar")" --yes \
    --admin-name Yönetici --admin-password-file "$(winpath "$work/parola.txt")"
}
echo gizli >"$work/parola.txt"

# 1. An end after the first write puts the target back.
site=$work/bozuk
"$native" sample "$site" --companies 2 --rows 3 >/dev/null
company=$(cd "$site/v6" && ls -d */ | head -1)
printf '{"OTO_SN": 99999, "MODUL_ID": -2147483648}\n' |
  "$native" insert "$site/v6/${company%/}/firma_cek.DB" >/dev/null
before=$(tree "$site/v7")
set +e
migrate "$site" >"$work/out" 2>&1
code=$?
set -e
if [[ $code -ne 2 ]] || ! grep -q 'MODUL_ID' "$work/out"; then
  echo "expected exit 2 naming MODUL_ID, got $code: $(cat "$work/out")" >&2
  exit 1
fi
after=$(tree "$site/v7")
if [[ "$before" != "$after" ]]; then
  echo "the target changed:" >&2
  diff <(echo "$before") <(echo "$after") | head -20 >&2
  exit 1
fi
grep -q 'Yeni kurulum geri alındı' "$site"/v7/LumoEX-aktarim-raporu-*.txt

# 2. Two runs at once.
site=$work/iki
"$native" sample "$site" --companies 2 --rows 40 >/dev/null
set +e
migrate "$site" >"$work/a" 2>&1 &
a=$!
migrate "$site" >"$work/b" 2>&1 &
b=$!
wait $a; code_a=$?
wait $b; code_b=$?
set -e
if ! { [[ $code_a -eq 0 && $code_b -eq 1 ]] || [[ $code_a -eq 1 && $code_b -eq 0 ]]; }; then
  echo "expected one run to complete and one to be refused, got $code_a and $code_b" >&2
  cat "$work/a" "$work/b" >&2
  exit 1
fi
refused=$work/a
[[ $code_b -eq 1 ]] && refused=$work/b
if ! grep -q 'başka bir Lumo EX aktarımı\|şirket İÇERMEMELİ' "$refused"; then
  echo "the refused run (--target $(winpath "$site/v7")\\) says: $(cat "$refused")" >&2
  exit 1
fi
grep -q 'başka bir Lumo EX aktarımı' "$refused" && held="held off by the lock" || held="after the first"
echo "ok: the target put back byte for byte; of two runs one migrated, the other refused ($held)"
