#!/usr/bin/env bash
# Builds the Debian package of quillo-gateway from this tree, as a clean
# clone would: the tree's files (the committed ones and new ones not
# ignored, without build/ and dist/) are copied into build/deb/, where
# dpkg-buildpackage writes the package beside the copy. Prints the
# package's file name.
set -euo pipefail
cd "$(dirname "$0")/.."
version=$(dpkg-parsechangelog -S Version)
project=$(sed -n 's/^project(Quillo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
if [ "$version" != "$project" ]; then
  echo "debian/changelog says $version, CMakeLists.txt's project() says $project: make them agree" >&2
  exit 1
fi
out=build/deb
copy=$out/quillo-$version
rm -rf "$copy"
mkdir -p "$copy"
git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' f; do
  [ -e "$f" ] && printf '%s\0' "$f"
done | tar --null -T - -cf - | tar -xf - -C "$copy"
arch=$(dpkg --print-architecture)
rm -f "$out/quillo-gateway_${version}_$arch.deb"
(cd "$copy" && dpkg-buildpackage -us -uc -b) >"$out/build.log" 2>&1 || {
  tail -40 "$out/build.log" >&2
  echo "dpkg-buildpackage failed; its output is in $out/build.log" >&2
  exit 1
}
echo "$PWD/$out/quillo-gateway_${version}_$arch.deb"
