#!/usr/bin/env bash
# Builds the Debian package from a finished build tree, unpacks it into a throwaway root and
# checks what a desktop user gets.  usage: check_deb.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >/dev/null) ||
  fail "cpack did not build the package"
deb=$(ls "$work"/out/*.deb 2>/dev/null | head -n1)
[ -n "$deb" ] || fail "no .deb produced"
dpkg-deb --info "$deb" >/dev/null || fail "not a valid package"
dpkg -x "$deb" "$work/root"

for f in usr/bin/memberdesk usr/bin/opsadmin \
         usr/share/applications/memberdesk.desktop usr/share/applications/opsadmin.desktop \
         usr/share/icons/hicolor/scalable/apps/memberdesk.svg \
         usr/share/icons/hicolor/scalable/apps/opsadmin.svg \
         usr/share/doc/memberdesk/copyright; do
  [ -e "$work/root/$f" ] || fail "missing $f"
done
for size in 16 32 48 64 128 256; do
  for app in memberdesk opsadmin; do
    png="$work/root/usr/share/icons/hicolor/${size}x${size}/apps/$app.png"
    [ -s "$png" ] || fail "missing icon $png"
    file "$png" | grep -q "PNG image data, $size x $size" || fail "$png is not ${size}x${size}"
  done
done
for app in memberdesk opsadmin; do
  desktop-file-validate "$work/root/usr/share/applications/$app.desktop" ||
    fail "$app.desktop does not validate"
done
grep -q '^Name=会员刷卡管理$' "$work/root/usr/share/applications/memberdesk.desktop" ||
  fail "memberdesk.desktop lacks its Chinese name"

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libsqlcipher libsodium libcurl fonts-arphic-ukai fonts-noto-cjk; do
  echo "$depends" | grep -q "$lib" || fail "Depends lacks $lib: $depends"
done

# The data files are in the SQLCipher 4 format: a 3.x library (or an early 4.x) cannot open them,
# so the package must refuse one. It must still accept the SQLCipher it was built with.
sqlcipher_deps=$(echo "$depends" | tr ',' '\n' | grep -o 'libsqlcipher[^|]*' || true)
[ "$(echo "$sqlcipher_deps" | grep -c .)" = 1 ] ||
  fail "Depends should name SQLCipher once: $depends"
floor=$(echo "$sqlcipher_deps" | sed -n 's/^libsqlcipher1 *(>= *\([^)]*\)) *$/\1/p')
[ -n "$floor" ] || fail "Depends has no lower bound on libsqlcipher1: $sqlcipher_deps"
for old in 3.4.1 3.4.2 4.4.2; do
  dpkg --compare-versions "$old" lt "$floor" || fail "libsqlcipher1 $old would satisfy: $sqlcipher_deps"
done
built=$(dpkg-query -W -f='${Version}' libsqlcipher1 2>/dev/null || true)
if [ -n "$built" ]; then
  dpkg --compare-versions "$built" ge "$floor" ||
    fail "the SQLCipher built against ($built) does not satisfy $sqlcipher_deps"
fi

# The installed programs run from the unpacked tree and answer without a display.
env -u DISPLAY -u QT_QPA_PLATFORM "$work/root/usr/bin/memberdesk" --version | grep -q '^memberdesk ' ||
  fail "installed memberdesk does not start"
env -u DISPLAY -u QT_QPA_PLATFORM "$work/root/usr/bin/opsadmin" --version | grep -q '^opsadmin ' ||
  fail "installed opsadmin does not start"
echo "package ok: $(basename "$deb")"
