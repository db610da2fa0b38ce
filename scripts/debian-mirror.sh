#!/usr/bin/env bash
# Prints the Debian archive URI that this machine's apt configuration already uses for its own
# release (or for the codename given), so that another suite (backports) or a new root
# (debootstrap) comes from the same mirror.
#   debian-mirror.sh [CODENAME]
set -euo pipefail
codename=${1:-$(. /etc/os-release && echo "${VERSION_CODENAME:-}")}
# apt itself reads every sources.list and .sources file, before any list is downloaded. The
# security archive has another release name; other vendors' repositories rarely have "main".
uri=$(apt-get indextargets --no-release-info --format '$(REPO_URI)' "Release: $codename" \
        'Component: main' 'Target-Of: deb' 2>/dev/null | head -n1 || true)
if [ -z "$uri" ]; then
  echo "debian-mirror: no Debian source for '$codename' in the apt configuration" >&2
  exit 1
fi
echo "$uri"
