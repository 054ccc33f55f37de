#!/usr/bin/env bash
# package.sh [OUT_DIR [WORK_DIR]]: installs what is missing and builds the Debian packages
# talo-zezez (the game) and talo-zezez-server (the highscore server and its service) from
# debian/ with dpkg-buildpackage, then copies them to OUT_DIR (default dist/).
# Install them with: apt-get install ./dist/talo-zezez_<version>_amd64.deb
#
# The maintainer the packages name: TALO_ZEZEZ_MAINTAINER="Name <address>", or else DEBFULLNAME
# and DEBEMAIL as Debian's own tools read them; without either, a name for a local build.
#
# dpkg-buildpackage builds inside its source tree and writes beside it, so the build runs in a
# copy of the checkout's files in WORK_DIR (default build/package) and the checkout stays clean.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
out=$(realpath -m "${1:-dist}")
work=$(realpath -m "${2:-build/package}")

bash scripts/install-deps.sh

maintainer=${TALO_ZEZEZ_MAINTAINER:-}
if [ -z "$maintainer" ] && [ -n "${DEBEMAIL:-}" ]; then
  if [[ $DEBEMAIL == *"<"* ]]; then
    maintainer=$DEBEMAIL
  else
    maintainer="${DEBFULLNAME:-$(id -un)} <$DEBEMAIL>"
  fi
fi
maintainer=${maintainer:-"Talo Zezez local build <talo-zezez@local-build.invalid>"}
# It becomes one line of the control files: a name, one address, no line breaks.
if ! [[ $maintainer =~ ^[^\<\>[:cntrl:]]+\ \<[^\<\>@[:space:][:cntrl:]]+@[^\<\>@[:space:][:cntrl:]]+\>$ ]]; then
  echo "package.sh: the maintainer must read \"Name <user@host>\", not: $maintainer" >&2
  exit 2
fi

version=$(dpkg-parsechangelog -l debian/changelog -S Version)
project=$(sed -n 's/^project([A-Za-z]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
if [ "$version" != "$project" ]; then
  echo "package.sh: debian/changelog is at $version, the project at $project; add an entry" >&2
  exit 1
fi

# The checkout's files: tracked and new ones when it is a git checkout, else all but builds.
src=$work/talo-zezez-$version
rm -rf "$work"
mkdir -p "$src"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard \
    | while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done \
    | tar --null -T - -cf - | tar -xf - -C "$src"
else
  tar --exclude='./build*' --exclude=./dist --exclude=./play --exclude=./.git -cf - . \
    | tar -xf - -C "$src"
fi

export TALO_MAINTAINER=$maintainer
awk '/^Maintainer:/ { print "Maintainer: " ENVIRON["TALO_MAINTAINER"]; next } { print }' \
  debian/control >"$src/debian/control"
awk 'match($0, /^ -- .*>  /) { print " -- " ENVIRON["TALO_MAINTAINER"] "  " substr($0, RLENGTH + 1); next }
     { print }' debian/changelog >"$src/debian/changelog"

(cd "$src" && dpkg-buildpackage -b -us -uc -J"${TALO_JOBS:-$(nproc 2>/dev/null || echo 2)}")

mkdir -p "$out"
for name in talo-zezez talo-zezez-server; do
  deb=$(compgen -G "$work/${name}_${version}_*.deb")
  cp "$deb" "$out/"
  echo "package.sh: $out/$(basename "$deb")"
done
