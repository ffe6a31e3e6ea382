#!/usr/bin/env bash
# The Maven artifact: `mvn install` of bindings/kotlin (tests skipped; the JUnit
# suite is scripts/ci/kotlin.sh) puts the jar, with liborvane_core.so and its
# JNI fast path liborvane_core_jni.so at JNA's resource path linux-x86-64/, into
# the local repository. A scratch project outside the repository then depends
# on it, is built, and runs with no system property and no LD_LIBRARY_PATH,
# calling through the jar's JNI fast path (and through JNA alone with
# -Dorvane_core.jni=false); an explicit -Dorvane_core.library still wins (a path
# that does not exist makes the run fail).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
version=$(scripts/version.sh)
scripts/ci/jni.sh
(cd bindings/kotlin && mvn -B -q install -Dmaven.test.skip=true -Dorvane.python="$root/.venv/bin/python")
jar=bindings/kotlin/target/orvane-core-kotlin-$version.jar
listing=$(unzip -l "$jar")
for so in liborvane_core.so liborvane_core_jni.so; do
  grep -q " linux-x86-64/$so\$" <<<"$listing" || { echo "maven: linux-x86-64/$so is missing from $jar"; exit 1; }
done
echo "maven: $(basename "$jar") $(stat -c %s "$jar") bytes"
mkdir -p build/packages && cp "$jar" build/packages/

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r scripts/ci/maven_consumer/. "$work/"
cd "$work"
mvn -B -q package dependency:build-classpath -Dorvane.version="$version" -Dmdep.outputFile=cp.txt
cp="target/classes:$(cat cp.txt)"
# -verbose:jni names each native method as it is bound: the shim's only when it is called.
env -u LD_LIBRARY_PATH java -verbose:jni -cp "$cp" MainKt > jni.log
grep -v '^\[' jni.log || true
grep -q 'orvane\.core\.Jni\.call' jni.log || { echo "maven: the jar's JNI fast path was not used"; exit 1; }
env -u LD_LIBRARY_PATH java -verbose:jni -Dorvane_core.jni=false -cp "$cp" MainKt > jna.log
grep -v '^\[' jna.log || true
if grep -q 'orvane\.core\.Jni\.' jna.log; then echo "maven: -Dorvane_core.jni=false still used the shim"; exit 1; fi
if env -u LD_LIBRARY_PATH java -Dorvane_core.library=/nonexistent/liborvane_core.so -cp "$cp" MainKt \
     > explicit.log 2>&1; then
  echo "maven: an explicit -Dorvane_core.library was not used"; exit 1
fi
grep -q "nonexistent" explicit.log || { cat explicit.log; exit 1; }
echo "maven: the jar's library and JNI fast path load by themselves, and an explicit path overrides them"
