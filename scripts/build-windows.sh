#!/usr/bin/env bash
# Builds the Windows x86-64 package on Debian 12: ovelund.exe and
# ovelund-report.exe cross-compiled with MinGW-w64, linked statically against
# Debian's own sources of the libraries the Linux build links (built once by
# scripts/windows/dependencies.sh, then cached), warnings as errors, packed
# into dist/ovelund-<version>-windows-x86_64.zip with the README and the
# licence texts of everything linked in. JOBS sets the parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc)}

bash scripts/windows/dependencies.sh
prefix=$(cat build/windows-prefix)

cmake --preset windows -DOVELUND_WERROR=ON >/dev/null
cmake --build --preset windows -j "$jobs" --target ovelund ovelund-report

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' build/windows/CMakeCache.txt)
name=ovelund-$version-windows-x86_64
stage=build/windows/package/$name
rm -rf "$stage"
mkdir -p "$stage/licences" dist

for exe in ovelund ovelund-report; do
  x86_64-w64-mingw32-strip -o "$stage/$exe.exe" "build/windows/$exe.exe"
done
cp README.md "$stage/README.md"

# The libraries linked into the exes (the test framework is not), and the
# MinGW-w64 runtime and GCC support libraries the exes carry.
for library in gmp nettle gnutls28 libsodium nghttp2 curl ngtcp2 nghttp3 libidn2; do
  cp -r "$prefix/licences/$library" "$stage/licences/"
done
# GnuTLS's own LICENSE points to a copy of the LGPL 2.1 that stays in its doc/.
cp /usr/share/common-licenses/LGPL-2.1 "$stage/licences/gnutls28/LGPL-2.1.txt"
mkdir -p "$stage/licences/mingw-w64" "$stage/licences/gcc-runtime"
cp /usr/share/doc/mingw-w64-common/copyright "$stage/licences/mingw-w64/debian-copyright.txt"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$stage/licences/gcc-runtime/debian-copyright.txt"
cp /usr/share/common-licenses/GPL-3 "$stage/licences/gcc-runtime/GPL-3.txt"

{
  sed -e "s/@VERSION@/$version/" scripts/windows/lgpl-notice.txt
  echo
  echo "Debian source packages, as \"name=version\":"
  grep -v '^googletest=' "$prefix/debian-sources.txt" | sed 's/^/  /'
  echo "  gcc-mingw-w64=$(dpkg-query -W -f='${source:Version}' gcc-mingw-w64-x86-64-posix)"
  echo "  mingw-w64=$(dpkg-query -W -f='${source:Version}' mingw-w64-x86-64-dev)"
} >"$stage/licences/LGPL-NOTICE.txt"

rm -f "dist/$name.zip"
(cd "$(dirname "$stage")" && zip -q -X -r "$OLDPWD/dist/$name.zip" "$name")
echo "dist/$name.zip"
