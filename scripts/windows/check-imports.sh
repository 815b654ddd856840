#!/usr/bin/env bash
# Fails when a Windows executable imports a DLL that is not part of Windows
# itself (a MinGW runtime DLL such as libstdc++-6.dll or libwinpthread-1.dll
# would make the package unusable on a machine without them).
#   scripts/windows/check-imports.sh program.exe...
set -euo pipefail

system_dlls=" kernel32.dll msvcrt.dll ws2_32.dll advapi32.dll crypt32.dll ncrypt.dll bcrypt.dll
  user32.dll shell32.dll iphlpapi.dll secur32.dll ole32.dll "
status=0
for exe in "$@"; do
  imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z')
  [ -n "$imports" ] || { echo "$exe: no imports found (not a PE executable?)" >&2; status=1; }
  for dll in $imports; do
    if [[ "$system_dlls" != *" $dll "* ]]; then
      echo "$exe imports $dll, which Windows does not have" >&2
      status=1
    fi
  done
  echo "$(basename "$exe"): $(echo $imports)"
done
exit $status
