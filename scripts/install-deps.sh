#!/usr/bin/env bash
# Installs what memberdesk needs on a Debian 12 machine. Safe to run again: it does nothing
# when everything is present. SQLCipher comes from bookworm-backports, whose apt source reuses
# the URI of the machine's own Debian source.
set -euo pipefail

PKGS=(g++ cmake make ninja-build mold pkg-config ccache qt6-base-dev qt6-base-dev-tools qt6-svg-dev
      libgl-dev libsodium-dev libcurl4-openssl-dev libxlsxwriter-dev libminizip-dev
      python3-pyftpdlib python3-openpyxl libpq-dev postgresql-15 qt6-charts-dev libqt6opengl6-dev
      fonts-arphic-ukai fonts-noto-cjk xvfb xdotool x11-apps imagemagick
      dpkg-dev lintian desktop-file-utils file debootstrap
      poppler-utils zlib1g-dev gnumeric qt6-translations-l10n
      postgresql-15-auto-failover pg-auto-failover-cli
      qtkeychain-qt6-dev gnome-keyring dbus-daemon dbus-user-session libssl-dev
      libcups2-dev cups-daemon cups-client)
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

uri=$(bash "$(dirname "$0")/debian-mirror.sh" bookworm)

bp=/etc/apt/sources.list.d/memberdesk-backports.sources
if ! grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  printf 'Types: deb\nURIs: %s\nSuites: bookworm-backports\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$uri" | $SUDO tee "$bp" >/dev/null
fi

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${PKGS[@]}"
$SUDO apt-get install -y -q --no-install-recommends -t bookworm-backports "${BACKPORTS_PKGS[@]}"
