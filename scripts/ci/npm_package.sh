#!/usr/bin/env bash
# The npm tarball: `npm pack` of bindings/js (built by scripts/web.sh, or here
# when dist/ is missing) into build/packages, checked for its contents (the ES
# module, the .d.ts, the wasm; no tests or test data), then installed by file
# into a scratch project outside the repository and imported by name from a
# Node script and from an esbuild browser bundle loaded in headless Chromium.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
esbuild_version=0.28.2
playwright_version=$(node -p 'require("./bindings/js/package.json").devDependencies["playwright-core"]')

if [ ! -f bindings/js/dist/index.js ]; then
  (cd bindings/js && npm ci --no-audit --no-fund && npm run build)
fi
mkdir -p build/packages
rm -f build/packages/orvane-core-*.tgz
tarball=$(cd bindings/js && npm pack --pack-destination "$root/build/packages" --silent | tail -n 1)
tarball="$root/build/packages/$tarball"
listing=$(tar tzf "$tarball")
for f in package/package.json package/dist/index.js package/dist/index.d.ts package/dist/orvane_core.wasm \
         package/dist/orvane_core.mjs; do
  grep -qx "$f" <<<"$listing" || { echo "npm: $f is missing from $(basename "$tarball")"; exit 1; }
done
if grep -v '^package/\(package\.json\|README\.md\|dist/.*\)$' <<<"$listing"; then
  echo "npm: the files above do not belong in the package"; exit 1
fi
echo "npm: $(basename "$tarball") $(stat -c %s "$tarball") bytes, $(wc -l <<<"$listing") files"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp scripts/ci/npm_consumer/* "$work/"
cd "$work"
npm init -y >/dev/null
npm pkg set type=module >/dev/null
npm install --no-audit --no-fund -s "$tarball" "esbuild@$esbuild_version" "playwright-core@$playwright_version"
test "$(node -p 'JSON.parse(require("fs").readFileSync("node_modules/orvane-core/package.json")).version')" \
  = "$("$root/scripts/version.sh")"
node node_main.mjs
mkdir site
cp index.html site/
npx esbuild browser_main.mjs --bundle --format=esm --platform=browser --outfile=site/bundle.js --log-level=warning
# The loader fetches orvane_core.wasm next to the script that imports it.
cp node_modules/orvane-core/dist/orvane_core.wasm site/
node browser_run.mjs site
