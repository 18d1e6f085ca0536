#!/usr/bin/env bash
# check_imports.sh EXE...: each Windows executable must be one self-contained file:
# it may import only DLLs that every Windows has (no libgcc, libstdc++ or
# winpthread DLL to ship beside it), and a windowed program must carry its
# manifest (a console program needs none).
set -euo pipefail
allowed='^(KERNEL32|USER32|GDI32|COMCTL32|SHELL32|OLE32|OLEAUT32|ADVAPI32|MSVCRT|COMDLG32|SHLWAPI)\.DLL$'
status=0
for exe in "$@"; do
  if [[ ! -f $exe ]]; then
    echo "missing: $exe (build the win32 and win64 presets first)"
    status=1
    continue
  fi
  while read -r dll; do
    if ! [[ ${dll^^} =~ $allowed ]]; then
      echo "$exe imports $dll"
      status=1
    fi
  done < <(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')
  subsystem=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^Subsystem\s*//p')
  if [[ $subsystem == *"Windows GUI"* ]] && ! grep -q 'Microsoft.Windows.Common-Controls' "$exe"; then
    echo "$exe has no Common Controls 6 manifest"
    status=1
  fi
done
exit $status
