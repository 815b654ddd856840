#!/usr/bin/env bash
# The static Windows x86-64 libraries ovelund.exe links, cross-built with
# MinGW-w64 from Debian's own sources at the versions the Linux build links,
# into a prefix outside the checkout:
# ${XDG_CACHE_HOME:-$HOME/.cache}/ovelund/windows-<key>, where the key is a
# hash of the source versions, this script and the toolchain file. A missing
# or unfinished prefix is built (again); its path goes into
# build/windows-prefix, where cmake/windows-x86_64.cmake looks for it.
# JOBS sets the parallel jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/../.."
checkout=$(pwd)

jobs=${JOBS:-$(nproc)}
host=x86_64-w64-mingw32
toolchain_file=$checkout/cmake/windows-x86_64.cmake

# The cross compiler, the tools the libraries' builds regenerate themselves
# with, dpkg-source for unpacking, and zip for the package.
bash scripts/install-packages.sh g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
  binutils-mingw-w64-x86-64 mingw-w64-tools \
  build-essential cmake ninja-build pkg-config \
  autoconf automake libtool m4 autopoint gettext \
  dpkg-dev python3 zip

# Each Debian source package with a binary package of it that the Linux build
# uses: the source version is taken from that package, installed or not.
sources=(
  gmp:libgmp-dev
  nettle:nettle-dev
  gnutls28:libgnutls28-dev
  libsodium:libsodium-dev
  nghttp2:libnghttp2-dev
  curl:libcurl4-gnutls-dev
  ngtcp2:libngtcp2-dev
  nghttp3:libnghttp3-dev
  libidn2:libidn2-dev
  googletest:googletest
)

source_version() {
  local binary=$1 version
  version=$(dpkg-query -W -f='${source:Version}' "$binary" 2>/dev/null || true)
  if [ -z "$version" ]; then
    # Not installed: the candidate's "Source: name (version)", or its own
    # version when source and binary versions are the same.
    version=$(apt-cache show --no-all-versions "$binary" |
      sed -n -e 's/^Source: [^ ]* (\(.*\))$/\1/p' -e 's/^Version: //p' | head -n 1)
  fi
  [ -n "$version" ] || { echo "no version of $binary known to apt" >&2; exit 1; }
  echo "$version"
}

pinned=()
for entry in "${sources[@]}"; do
  pinned+=("${entry%%:*}=$(source_version "${entry#*:}")")
done

key=$( { printf '%s\n' "${pinned[@]}"; cat scripts/windows/dependencies.sh "$toolchain_file"; } | sha256sum | cut -c1-16)
cache_dir=${XDG_CACHE_HOME:-$HOME/.cache}/ovelund
prefix=$cache_dir/windows-$key

# An apt configuration of our own with deb-src entries for the mirrors and
# suites apt is configured with, so that the system's sources and lists stay
# as they are.
fetch_sources() {
  local into=$1 apt_dir=$1/apt file
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -e "$file" ] || continue
    sed 's/^Types:.*/Types: deb-src/' "$file" >"$apt_dir/sources.list.d/$(basename "$file")"
  done
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list >"$apt_dir/sources.list"
  else
    : >"$apt_dir/sources.list"
  fi
  local apt_options=(
    -o "Dir::Etc::SourceList=$apt_dir/sources.list"
    -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir/cache"
    -o "APT::Get::List-Cleanup=0"
  )
  if [ "$(id -u)" -eq 0 ]; then
    # The cache lies in root's home, which apt's own download user cannot enter.
    apt_options+=(-o "APT::Sandbox::User=root")
  fi
  apt-get "${apt_options[@]}" update -qq
  (cd "$into" && apt-get "${apt_options[@]}" source -qq "${pinned[@]}" >/dev/null)
}

unpacked() {
  # The source tree dpkg-source made for a package name, e.g. gnutls28-3.7.9.
  local dir
  dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n 1)
  [ -n "$dir" ] || { echo "no unpacked source for $1" >&2; exit 1; }
  echo "$dir"
}

# Runs a build step with its output in a log, shown when the step fails.
logged() {
  local log=$1; shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "failed: $*" >&2
    exit 1
  fi
}

autotools_build() {
  # Configures, builds and installs the autotools source tree $1 with the
  # remaining arguments as extra configure options.
  local dir=$1; shift
  logged "$dir.log" bash -c 'cd "$1" && shift &&
    ./configure --host='$host' --prefix="$prefix" --libdir="$prefix/lib" \
      --enable-static --disable-shared "$@" &&
    make -j "$jobs" && make install' autotools_build "$dir" "$@"
}

cmake_build() {
  local dir=$1; shift
  logged "$dir.log" bash -c 'OVELUND_WINDOWS_PREFIX=$prefix cmake -S "$1" -B "$1/build-windows" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain_file" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib "${@:2}" &&
    cmake --build "$1/build-windows" -j "$jobs" && cmake --install "$1/build-windows"' cmake_build "$dir" "$@"
}

build_dependencies() {
  rm -rf "$prefix"
  mkdir -p "$prefix/lib/pkgconfig" "$prefix/include"
  work=$(mktemp -d "$cache_dir/windows-sources.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  fetch_sources "$work"
  export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH=
  export CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib"
  export prefix jobs toolchain_file

  # gmp: the dfsg tarball lacks doc/, which the shipped configure still
  # expects; Debian regenerates it too.
  local gmp; gmp=$(unpacked gmp)
  logged "$gmp.autoreconf.log" bash -c 'cd "$1" && autoreconf -fi' autoreconf "$gmp"
  autotools_build "$gmp"

  autotools_build "$(unpacked nettle)" --disable-documentation

  # GnuTLS: regenerated as debian/rules does (its patches add a gnulib
  # module only to gl/Makefile.am; without the regeneration libgnutls.a lacks
  # gl_linkedhash_list_implementation).
  local gnutls; gnutls=$(unpacked gnutls28)
  logged "$gnutls.autoreconf.log" bash -c 'cd "$1" && rm -f m4/nls.m4 m4/intlmacosx.m4 &&
    GTKDOCIZE=echo autoreconf -fi' autoreconf "$gnutls"
  autotools_build "$gnutls" --with-included-libtasn1 --with-included-unistring \
    --without-p11-kit --without-idn --without-tpm --without-tpm2 \
    --without-brotli --without-zstd --without-zlib --disable-doc --disable-tests \
    --disable-tools --disable-guile --disable-libdane --disable-nls --disable-cxx
  # gnutls.h declares its allocator variables dllimport on Windows, so static
  # users refer to __imp_gnutls_malloc and the like: define those pointers.
  cat >"$work/gnutls_imports.c" <<'C'
extern char gnutls_malloc, gnutls_realloc, gnutls_calloc, gnutls_free, gnutls_strdup;
void *__imp_gnutls_malloc = &gnutls_malloc;
void *__imp_gnutls_realloc = &gnutls_realloc;
void *__imp_gnutls_calloc = &gnutls_calloc;
void *__imp_gnutls_free = &gnutls_free;
void *__imp_gnutls_strdup = &gnutls_strdup;
C
  $host-gcc-posix -O2 -c "$work/gnutls_imports.c" -o "$work/gnutls_imports.o"
  $host-ar rs "$prefix/lib/libgnutls.a" "$work/gnutls_imports.o" 2>/dev/null

  # libsodium ships no configure (its autogen.sh would download config.guess).
  local sodium; sodium=$(unpacked libsodium)
  logged "$sodium.autoreconf.log" bash -c 'cd "$1" && autoreconf -fi' autoreconf "$sodium"
  autotools_build "$sodium"

  # nghttp2 finds both clock_gettime (winpthreads) and GetTickCount64 and then
  # calls a function it never defines; curl would silently drop HTTP/2.
  cmake_build "$(unpacked nghttp2)" -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON \
    -DENABLE_SHARED_LIB=OFF -DENABLE_DOC=OFF -DENABLE_FAILMALLOC=OFF -DHAVE_CLOCK_GETTIME=0

  cmake_build "$(unpacked nghttp3)" -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF

  cmake_build "$(unpacked ngtcp2)" -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF \
    -DENABLE_GNUTLS=ON -DENABLE_OPENSSL=OFF
  # Its static libraries carry a _static suffix that its .pc files do not.
  local library
  for library in ngtcp2 ngtcp2_crypto_gnutls; do
    cp "$prefix/lib/lib${library}_static.a" "$prefix/lib/lib$library.a"
  done

  # curl's GnuTLS check links -lgnutls alone unless LIBS brings its static
  # dependencies.
  local curl; curl=$(unpacked curl)
  autotools_build "$curl" --with-gnutls="$prefix" --without-openssl --with-nghttp2="$prefix" \
    --without-ngtcp2 --without-nghttp3 --without-libpsl --without-brotli --without-zstd \
    --without-zlib --without-libidn2 --without-librtmp --without-libssh2 --without-libgsasl \
    --disable-ldap --disable-ldaps --disable-manual --disable-docs --without-ca-bundle \
    --without-ca-path --disable-rtsp --disable-dict --disable-telnet --disable-tftp \
    --disable-pop3 --disable-imap --disable-smtp --disable-gopher --disable-mqtt --disable-smb \
    --enable-ipv6 --enable-threaded-resolver \
    CPPFLAGS="$CPPFLAGS -DNGHTTP2_STATICLIB" \
    LIBS="$(pkg-config --static --libs-only-l gnutls)"
  # A failed nghttp2 check only says "HTTP2: no" in the summary.
  grep -q '^#define USE_NGHTTP2 1' "$curl/lib/curl_config.h" ||
    { echo "curl was configured without HTTP/2" >&2; exit 1; }

  autotools_build "$(unpacked libidn2)" --with-included-libunistring --disable-doc \
    --without-libiconv-prefix --disable-nls

  cmake_build "$(unpacked googletest)"

  finish_pkg_config_files
  # The licence texts for the package: each source's own licence files and
  # its debian/copyright, which names the authors and the files' licences.
  local entry name dir
  for entry in "${sources[@]}"; do
    name=${entry%%:*}
    dir=$(unpacked "$name")
    mkdir -p "$prefix/licences/$name"
    cp "$dir/debian/copyright" "$prefix/licences/$name/debian-copyright.txt"
    find "$dir" -maxdepth 1 -type f \( -name 'COPYING*' -o -name 'LICENSE*' \) \
      -exec cp {} "$prefix/licences/$name/" \;
  done
  printf '%s\n' "${pinned[@]}" >"$prefix/debian-sources.txt"
  touch "$prefix/.complete"
}

# The .pc files made fit for a plain, non --static pkg-config use: private
# libraries and requirements become public, and the defines that turn off
# dllimport are added for their users.
finish_pkg_config_files() {
  local pc
  for pc in "$prefix"/lib/pkgconfig/*.pc; do
    python3 - "$pc" <<'PY'
import re, sys
path = sys.argv[1]
fields = {}
lines = open(path).read().splitlines()
out = []
for line in lines:
    m = re.match(r'^(Libs|Libs\.private|Requires|Requires\.private|Cflags):\s*(.*)$', line)
    if m:
        # Static-only builds comment out what only shared libraries need.
        fields[m.group(1)] = m.group(2).split('#')[0].strip().rstrip(',').strip()
        continue
    out.append(line)
name = path.rsplit('/', 1)[1][:-3]
defines = {'libngtcp2': '-DNGTCP2_STATICLIB', 'libngtcp2_crypto_gnutls': '-DNGTCP2_STATICLIB',
           'libnghttp3': '-DNGHTTP3_STATICLIB', 'libnghttp2': '-DNGHTTP2_STATICLIB',
           'libsodium': '-DSODIUM_STATIC'}
libs = ' '.join(x for x in (fields.get('Libs', ''), fields.get('Libs.private', '')) if x)
requires = ', '.join(x for x in (fields.get('Requires', ''), fields.get('Requires.private', '')) if x)
if name == 'libngtcp2_crypto_gnutls' and 'gnutls' not in requires:
    requires = ', '.join(x for x in (requires, 'libngtcp2, gnutls') if x)
cflags = fields.get('Cflags', '')
if name in defines and defines[name] not in cflags:
    cflags = (cflags + ' ' + defines[name]).strip()
if requires:
    out.append('Requires: ' + requires)
out.append('Libs: ' + libs)
out.append('Cflags: ' + cflags)
open(path, 'w').write('\n'.join(out) + '\n')
PY
  done
}

mkdir -p "$cache_dir"
if [ ! -e "$prefix/.complete" ]; then
  echo "Building the Windows dependencies into $prefix"
  build_dependencies
fi
mkdir -p build
echo "$prefix" >build/windows-prefix
echo "Windows dependencies: $prefix"
