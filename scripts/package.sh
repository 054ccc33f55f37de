#!/usr/bin/env bash
# Installs what is missing, builds for the prefix /usr and writes the Debian packages
# dist/talo-zezez_<version>_amd64.deb (the game) and dist/talo-zezez-server_<version>_amd64.deb
# (the highscore server and its service). Install them with: apt-get install ./dist/*.deb
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh
build=build/package
bash scripts/build.sh "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DTALO_BUILD_TESTS=OFF -DTALO_BUILD_BENCH=OFF

staging=$build/cpack
rm -rf "$staging"
(cd "$build" && cpack -G DEB -B "$root/$staging" -D CPACK_STRIP_FILES=ON)
mkdir -p dist
for deb in "$staging"/*.deb; do
  cp "$deb" dist/
  echo "package.sh: dist/$(basename "$deb")"
done
