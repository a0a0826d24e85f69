#!/bin/sh
# First checks that the project, browser mode included, configures on a system without GTK,
# WebKitGTK and AppIndicator (the desktop shell is left out by itself). Then builds the core, its
# tests and the confined start with clang and LLVM's C++ library (libc++) in a build folder of
# its own, and runs the tests: what GCC and its library accept but the standard does not shows
# here. Browser mode and the tests that need it are left out of that build: Debian's cpp-httplib
# is a library built against GCC's C++ library.
set -eu
cd "$(dirname "$0")/.."
BUILD="${BUILD_LIBCXX:-build-libcxx}"
JOBS="${JOBS:-$(nproc)}"
OVELO_WITH_LIBCXX=1 scripts/install-deps.sh

# pkg-config finds what the core and browser mode need and nothing else.
pc="$BUILD/pkgconfig"
mkdir -p "$pc"
for module in sqlite3 cpp-httplib openssl libssl libcrypto zlib libbrotlicommon libbrotlidec \
  libbrotlienc; do
  ln -sf "$(pkg-config --variable=pcfiledir "$module")/$module.pc" "$pc/$module.pc"
done
export PKG_CONFIG_LIBDIR="$PWD/$pc" PKG_CONFIG_PATH=""

without_gtk="$BUILD/without-gtk"
rm -rf "$without_gtk"
cmake -S . -B "$without_gtk" -DOVELO_TESTS=OFF >"$without_gtk.log" 2>&1 ||
  { cat "$without_gtk.log"; echo "test-libcxx: no configuration without GTK" >&2; exit 1; }
if ! grep -q "GTK/WebKitGTK not found: building without the desktop shell" "$without_gtk.log"; then
  cat "$without_gtk.log"
  echo "test-libcxx: the configuration did not leave out the desktop shell without GTK" >&2
  exit 1
fi
rm -rf "$without_gtk" "$without_gtk.log"

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1" \
    -DCMAKE_CXX_FLAGS="-stdlib=libc++" -DCMAKE_EXE_LINKER_FLAGS="-stdlib=libc++" \
    -DOVELO_BROWSER=OFF -DOVELO_GTEST_SOURCE=/usr/src/googletest
fi
cmake --build "$BUILD" -j "$JOBS"
# The executable was linked against libc++, not GCC's library.
if ! ldd "$BUILD/ovelo" | grep -q 'libc++\.so'; then
  echo "test-libcxx: $BUILD/ovelo is not linked against libc++" >&2
  exit 1
fi
cd "$BUILD" && ctest --output-on-failure -j "$JOBS" --timeout 300
