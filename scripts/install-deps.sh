#!/usr/bin/env bash
# Installs the Debian packages the game, its tests, benchmarks and the highscore server need.
# Installs only what is missing; runs `apt-get update` once, and only when something is missing.
set -euo pipefail

packages=(
  # build
  g++ clang cmake make pkg-config python3 clang-format
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-utils xdotool imagemagick hyperfine wrk nginx-light
  # a real window manager for the end-to-end tests of frames and placement
  openbox
  # the desktop palettes players really use: Qt's own theme plugin and the GTK 3 one
  qt6ct qt6-gtk-platformtheme
  # a whole game with a real screen reader: Orca, speech-dispatcher (its spoken words go to a
  # file), the AT-SPI and session buses, and pyatspi for the test that reads the bus itself
  orca speech-dispatcher speech-dispatcher-espeak-ng at-spi2-core dbus python3-pyatspi
  # the metrics page is checked by Prometheus's own checker (promtool)
  prometheus
  # the server's pages are laid out by a real browser at a phone's and a desktop's width
  chromium
  # game: Qt 6 Widgets, German captions, the fonts, audio, MIDI soundfont, crypt(3), browser hand-off
  qt6-base-dev qt6-translations-l10n fonts-crosextra-carlito fonts-liberation2 libxcb1-dev
  libsdl2-mixer-dev timgm6mb-soundfont libcrypt-dev xdg-utils
  # asset generators (sounds are committed; these re-create them; fluidsynth renders the MP3s)
  sox libsox-fmt-mp3 lame fluidsynth
  # highscore server
  libboost-dev libsqlite3-dev libpqxx-dev postgresql
  # installation and Debian packages: checkers of the desktop entry, AppStream data, man pages
  # and service unit; dpkg-shlibdeps for the packages' library dependencies
  desktop-file-utils appstream groff-base systemd dpkg-dev
  # Debian's way of building the packages, and its checker
  debhelper fakeroot lintian
  # the package test traces which fonts, translations and soundfont the installed game opens
  strace
  # every file's licence is declared in the REUSE way; the test command runs `reuse lint`
  reuse
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "install-deps: all packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
