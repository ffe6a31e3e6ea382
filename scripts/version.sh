#!/usr/bin/env bash
# The project's version is the one in CMakeLists.txt's project() line. The
# wheel (pyproject.toml reads it), the C library, its pkg-config and CMake
# package files and the .deb take it from there at build time; the npm
# package.json and the Maven pom.xml hold copies that this script checks or sets.
#   scripts/version.sh            print the version
#   scripts/version.sh --check    fail unless package.json and pom.xml agree
#   scripts/version.sh --set X.Y.Z  write X.Y.Z into all three
set -euo pipefail
cd "$(dirname "$0")/.."

current() { sed -n 's/^project(orvane_core VERSION \([0-9][0-9.]*\) .*/\1/p' CMakeLists.txt; }
npm_version() { sed -n 's/^  "version": "\([^"]*\)",$/\1/p' bindings/js/package.json; }
# The project's own <version>: the first one after its <artifactId>.
maven_version() {
  sed -n '/<artifactId>orvane-core-kotlin<\/artifactId>/{n;s/.*<version>\(.*\)<\/version>.*/\1/p;}' bindings/kotlin/pom.xml
}

case "${1:-}" in
  "") current ;;
  --check)
    v=$(current); status=0
    [ -n "$v" ] || { echo "version: no project() version in CMakeLists.txt"; exit 1; }
    for pair in "bindings/js/package.json:$(npm_version)" "bindings/kotlin/pom.xml:$(maven_version)"; do
      if [ "${pair#*:}" != "$v" ]; then
        echo "version: ${pair%%:*} has '${pair#*:}', CMakeLists.txt has '$v' (scripts/version.sh --set $v)"
        status=1
      fi
    done
    [ $status -ne 0 ] || echo "version $v everywhere"
    exit $status ;;
  --set)
    v=${2:?usage: scripts/version.sh --set X.Y.Z}
    [[ $v =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "version: X.Y.Z expected, got '$v'"; exit 2; }
    sed -i "s/^project(orvane_core VERSION [0-9][0-9.]* /project(orvane_core VERSION $v /" CMakeLists.txt
    (cd bindings/js && npm version "$v" --no-git-tag-version --allow-same-version >/dev/null)
    sed -i "/<artifactId>orvane-core-kotlin<\/artifactId>/{n;s/<version>.*<\/version>/<version>$v<\/version>/;}" \
      bindings/kotlin/pom.xml
    "$0" --check ;;
  *) echo "usage: scripts/version.sh [--check | --set X.Y.Z]"; exit 2 ;;
esac
