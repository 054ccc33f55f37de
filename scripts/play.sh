#!/usr/bin/env bash
# Installs what is missing, builds the game and starts it in its play folder (./play), which
# holds sounds/ and keeps Info.prefs and Aufgabe.txt between runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh
bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=Release -DTALO_BUILD_TESTS=OFF -DTALO_BUILD_BENCH=OFF

play="$root/play"
mkdir -p "$play/sounds"
cp -u assets/sounds/* "$play/sounds/" 2>/dev/null || true
cd "$play"
exec "$root/build/release/src/app/talo-zezez"
