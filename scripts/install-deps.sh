#!/usr/bin/env bash
# Installs what memberdesk needs on a Debian 12 machine. Safe to run again: it does nothing
# when everything is present. SQLCipher comes from bookworm-backports, whose apt source reuses
# the URI of the machine's own Debian source.
set -euo pipefail

PKGS=(g++ cmake make pkg-config ccache qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev
      libsodium-dev libcurl4-openssl-dev python3-pyftpdlib
      fonts-arphic-ukai fonts-noto-cjk xvfb xdotool x11-apps imagemagick
      dpkg-dev lintian desktop-file-utils file
      poppler-utils)
BACKPORTS_PKGS=(libsqlcipher-dev sqlcipher)

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PKGS[@]}" "${BACKPORTS_PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The backports SQLCipher is 4.x; an old 3.x from plain bookworm does not count.
if dpkg-query -W -f='${Version}' libsqlcipher-dev 2>/dev/null | grep -q '^3\.'; then
  missing+=(libsqlcipher-dev)
fi
[ ${#missing[@]} -eq 0 ] && exit 0

# Find the Debian archive URI the machine already uses.
uri=""
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  u=$(awk '/^URIs:/{for(i=2;i<=NF;i++) print $i}' "$f" | grep -v -- '-security' | grep '/debian/\?$' | head -n1 || true)
  [ -n "$u" ] && { uri=$u; break; }
done
if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
  uri=$(awk '$1=="deb" && $0 !~ /security/ {for(i=2;i<=NF;i++) if ($i ~ /^(http|https|ftp|file):/) {print $i; exit}}' \
        /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | head -n1 || true)
fi
if [ -z "$uri" ]; then
  echo "install-deps: no Debian source found in the apt configuration" >&2
  exit 1
fi

bp=/etc/apt/sources.list.d/memberdesk-backports.sources
if ! grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  printf 'Types: deb\nURIs: %s\nSuites: bookworm-backports\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$uri" | $SUDO tee "$bp" >/dev/null
fi

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${PKGS[@]}"
$SUDO apt-get install -y -q --no-install-recommends -t bookworm-backports "${BACKPORTS_PKGS[@]}"
