#!/usr/bin/env bash
# The Debian package of the C library: CPack in build/release (library with
# its SONAME link, header, CMake package and pkg-config file under /usr) into
# build/packages, extracted with dpkg-deb -x into an empty prefix, and
# examples/c/vitals.c built and run against it through CMake and pkg-config.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
version=$(scripts/version.sh)
cmake --build --preset release --target orvane_core
mkdir -p build/packages
rm -f build/packages/liborvane-core-dev_*.deb
(cd build/release && cpack -G DEB -B "$root/build/packages" > /dev/null)
rm -rf build/packages/_CPack_Packages
deb=$(ls build/packages/liborvane-core-dev_"$version"_*.deb)
dpkg-deb --field "$deb" Package Version Architecture Depends
dpkg-deb --contents "$deb" | awk '{print $6, $7, $8}'
echo "deb: $(basename "$deb") $(stat -c %s "$deb") bytes"

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
dpkg-deb -x "$deb" "$prefix"
lib=$(find "$prefix" -name 'liborvane_core.so.*.*' | head -n 1)
soname=$(objdump -p "$lib" | awk '/SONAME/ {print $2}')
test -e "$(dirname "$lib")/$soname" || { echo "deb: no $soname link beside $lib"; exit 1; }
grep -qx "Version: $version" "$(find "$prefix" -name orvane_core.pc)"
grep -q "PACKAGE_VERSION \"$version\"" "$(find "$prefix" -name orvane_coreConfigVersion.cmake)"
scripts/ci/build_c_example.sh "$prefix/usr" build/example-deb
