#!/usr/bin/env bash
# check_install.sh BUILD_DIR: installs into a temporary prefix and checks what a desktop, a
# software centre, man and systemd will read there.
set -euo pipefail
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# Runs a checker; any output on standard error counts as a failure too.
quiet_pass() {
  local what=$1
  shift
  if ! "$@" 2>"$tmp/err" >"$tmp/out" || [ -s "$tmp/err" ]; then
    fail "$what"
    cat "$tmp/out" "$tmp/err" >&2
  fi
}

desktop=$(find "$prefix/share/applications" -name '*.desktop')
[ "$(echo "$desktop" | wc -l)" = 1 ] || fail "one desktop entry expected: $desktop"
quiet_pass "desktop-file-validate" desktop-file-validate "$desktop"
for category in Game Education; do
  grep -Eq "^Categories=(.*;)?$category;" "$desktop" || fail "desktop entry lacks category $category"
done

metainfo=$(find "$prefix/share/metainfo" -name '*.metainfo.xml')
quiet_pass "appstreamcli validate" appstreamcli validate --no-net "$metainfo"
for lang in "" ' xml:lang="de"'; do
  grep -q "<summary$lang>" "$metainfo" || fail "metainfo lacks a summary$lang"
  grep -q "<p$lang>" "$metainfo" || fail "metainfo lacks a description$lang"
done
id=$(sed -n 's|.*<id>\(.*\)</id>.*|\1|p' "$metainfo")
[ "$(basename "$desktop")" = "$id.desktop" ] || fail "desktop entry not named after the id $id"

for page in man6/talo-zezez.6 man8/talo-zezez-server.8; do
  [ -f "$prefix/share/man/$page" ] || { fail "missing man page $page"; continue; }
  quiet_pass "groff $page" groff -ww -man -z "$prefix/share/man/$page"
  ! grep -q '@[A-Z_]*@' "$prefix/share/man/$page" || fail "$page keeps a placeholder"
done

unit=$prefix/lib/systemd/system/talo-zezez-server.service
if [ -f "$unit" ]; then
  quiet_pass "systemd-analyze verify" env MANPATH="$prefix/share/man" systemd-analyze verify "$unit"
  grep -qx "ExecStart=$prefix/sbin/talo-zezez-server" "$unit" || fail "unit does not start the installed server"
  grep -qx "EnvironmentFile=-$prefix/etc/default/talo-zezez-server" "$unit" || fail "unit reads no options file"
  [ -f "$prefix/etc/default/talo-zezez-server" ] || fail "missing the options file"
else
  fail "missing $unit"
fi

[ -x "$prefix/bin/talo-zezez" ] || fail "missing the game"
# The machine's setting of the highscore server, where the installed game looks for it.
setting=$prefix/etc/talo-zezez/highscore.conf
if [ -f "$setting" ]; then
  ! grep -q '@[A-Z_]*@' "$setting" || fail "$setting keeps a placeholder"
  grep -Eqx 'TALO_ZEZEZ_PORT=[0-9]+' "$setting" || fail "$setting names no port"
  looked=$(QT_QPA_PLATFORM=offscreen "$prefix/bin/talo-zezez" --help | sed -n 's/.*setting in \(.*\)$/\1/p')
  [ "$(realpath -m "$prefix/bin/$looked")" = "$(realpath "$setting")" ] \
    || fail "the game looks for its setting in $prefix/bin/$looked"
else
  fail "missing $setting"
fi
# The game loads its audio modules from the library folder (lib or lib/<multiarch>).
for module in talo-zezez-audio.so talo-zezez-music.so; do
  compgen -G "$prefix/lib*/talo-zezez/$module" >/dev/null \
    || compgen -G "$prefix/lib/*/talo-zezez/$module" >/dev/null \
    || fail "missing the audio module $module"
done
for tune in easy.mid medi.mp3 hard.mp3 insa.mp3; do
  [ -s "$prefix/share/talo-zezez/sounds/$tune" ] || fail "missing music $tune"
done

# Every icon has the size its folder claims, every size is there, and the entry's icon exists.
python3 - "$prefix/share/icons/hicolor" "$(sed -n 's/^Icon=//p' "$desktop")" <<'PY' || fail "icons"
import os, struct, sys, xml.etree.ElementTree as ET
root, name = sys.argv[1], sys.argv[2]
bad = []
sizes = set()
for folder in sorted(os.listdir(root)):
    for icon in os.listdir(os.path.join(root, folder, "apps")):
        path = os.path.join(root, folder, "apps", icon)
        if folder == "scalable":
            if ET.parse(path).getroot().tag != "{http://www.w3.org/2000/svg}svg":
                bad.append(path + ": not an SVG")
            continue
        with open(path, "rb") as f:
            head = f.read(24)
        if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
            bad.append(path + ": not a PNG")
            continue
        w, h = struct.unpack(">II", head[16:24])
        if folder != f"{w}x{h}":
            bad.append(f"{path}: {w}x{h}")
        sizes.add(w)
for n in (16, 22, 24, 32, 48, 64, 128, 256):
    if n not in sizes:
        bad.append(f"no {n}x{n} icon")
for folder in ("256x256", "scalable"):
    ext = "svg" if folder == "scalable" else "png"
    if not os.path.exists(os.path.join(root, folder, "apps", f"{name}.{ext}")):
        bad.append(f"no {folder} icon named {name}")
print("\n".join(bad), file=sys.stderr)
sys.exit(1 if bad else 0)
PY

if ((failures)); then
  echo "check_install: $failures failures" >&2
  exit 1
fi
echo "check_install: all checks passed in $prefix"
