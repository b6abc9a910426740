#!/usr/bin/env bash
# Builds the Windows window (Quillmere.exe), the core and their tests for i686 and x86_64 with
# mingw-w64 and runs both builds' tests under Wine, each in a throwaway prefix. Each build's
# Quillmere/ folder runs as it is: the executable and libdb53.dll. Berkeley DB 5.3 is
# cross-built once as a DLL from Debian's source package and kept in the cache, outside the
# source tree.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
cache=${QUILLMERE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quillmere}
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

# wine32 runs the i686 build; the window's tests drive it on an X server and drop files on it
# from a small X client of their own.
packages=(g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine wine64 wine32:i386 dpkg-dev cmake
          ninja-build make gcc libx11-dev xvfb xauth xdotool xclip x11-utils)

# The DLL is built from Debian's source package.
if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  echo "Adding a deb-src entry for Debian's archive"
  "${sudo[@]}" tee /etc/apt/sources.list.d/quillmere-deb-src.sources >/dev/null <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  "${sudo[@]}" apt-get update -qq
fi
scripts/install-deps "${packages[@]}"

mkdir -p "$cache/src"
fetch_source() {  # $1 source package, $2 directory glob
  if ! ls -d "$cache/src/"$2 >/dev/null 2>&1; then
    (cd "$cache/src" && apt-get source -qq "$1" >"$1.log" 2>&1) || { cat "$cache/src/$1.log"; exit 1; }
  fi
  ls -d "$cache/src/"$2 | head -1
}
db_src=$(fetch_source db5.3 'db5.3-*/')
gtest_src=$(fetch_source googletest 'googletest-*/')

# Berkeley DB's C library as a DLL named as the program loads it (libdbMAJORMINOR.dll), with
# the db.h generated for that target: the record layouts must be the DLL's own.
build_db() {  # $1 triple
  local out=$cache/db-$1
  [ -f "$out/bin/libdb53.dll" ] && return
  echo "Cross-building Berkeley DB for $1"
  rm -rf "$out.work" && mkdir -p "$out.work/shim"
  cp -a "$db_src" "$out.work/src"
  # Debian's Linux symbol-version script does not apply to a DLL.
  sed -i 's/ -Wl,--version-script=Versions//' "$out.work/src/dist/Makefile.in"
  # The source includes the header under the case that Windows' own SDK uses.
  echo '#include <winioctl.h>' > "$out.work/shim/WinIoCtl.h"
  (cd "$out.work" && mkdir build && cd build &&
    CPPFLAGS="-I$out.work/shim" ac_cv_lib_pthread_main=no ac_cv_func_pthread_self=no \
      ../src/dist/configure --host="$1" --enable-mingw --disable-cxx --disable-java \
        --disable-tcl --disable-sql --disable-replication --disable-static --enable-shared \
        >configure.log 2>&1 &&
    make -j"$(nproc)" POSTLINK=: library_build >make.log 2>&1) ||
    { tail -20 "$out.work/build/"*.log; exit 1; }
  mkdir -p "$out/bin" "$out/include"
  cp "$out.work/build/.libs/libdb-5.3.dll" "$out/bin/libdb53.dll"
  cp "$out.work/build/db.h" "$out/include/db.h"
  rm -rf "$out.work"
}

build_gtest() {  # $1 arch
  local out=$cache/gtest-$1
  [ -f "$out/lib/libgtest.a" ] && return
  echo "Cross-building GoogleTest for $1"
  cmake -S "$gtest_src" -B "$out.work" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-$1.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$out" -DBUILD_GMOCK=OFF \
    -Dgtest_disable_pthreads=ON >/dev/null
  cmake --build "$out.work" >/dev/null
  cmake --install "$out.work" >/dev/null
  rm -rf "$out.work"
}

# QUILLMERE_GUI is the Qt window; the Windows window is built for every Windows target.
build_windows() {  # $1 arch, $2 triple
  build_db "$2"
  build_gtest "$1"
  local build=$root/build/windows-$1
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-$1.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMERE_GUI=OFF \
    -DDB_INCLUDE_DIR="$cache/db-$2/include" -DQUILLMERE_DB_DLL="$cache/db-$2/bin/libdb53.dll" \
    -DGTest_DIR="$cache/gtest-$1/lib/cmake/GTest" -DCMAKE_CROSSCOMPILING_EMULATOR=wine >/dev/null
  cmake --build "$build" --parallel "${QUILLMERE_JOBS:-$(nproc)}"
}

build_db i686-w64-mingw32; build_gtest i686
build_db x86_64-w64-mingw32; build_gtest x86_64
echo PREBUILT
