#!/usr/bin/env bash
# The user's path to an installed memberdesk: for each release, a new Debian root made with
# debootstrap (minbase, from the mirror of this machine's apt configuration), the README's install
# commands for that release run in it exactly as written, then both programs' --version, the desk
# started offscreen on an empty data directory, and the desk's first start on an X server (both
# questions answered, the encrypted files checked, a backup of them taken).
#
#   test-install.sh BUILD_DIR [RELEASE...]      releases: bookworm trixie (default: this machine's)
#
# A package binds the library versions of the release it was built on (libxlsxwriter4 on Debian 12,
# libxlsxwriter8 on 13), so by default it is tried on that release only.
#
# Needs root, debootstrap, Xvfb and xdotool (scripts/install-deps.sh) and the mirror. Where the
# test cannot run, it says why and counts as skipped, never as passed. Everything it makes stays
# in BUILD_DIR/install-test: the package and the logs; each root is a tmpfs mounted there until
# its check is over.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
BUILD=$(cd "${1:?usage: test-install.sh BUILD_DIR [RELEASE...]}" && pwd -P)
shift
RELEASES=("$@")
if [ ${#RELEASES[@]} -eq 0 ]; then
  built_on=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
  case $built_on in
    bookworm | trixie) RELEASES=("$built_on") ;;
    *)
      echo "install-test: SKIPPED, not run: no install steps for this machine's release (${built_on:-unknown})"
      echo "install: 0 passed, 0 failed, 1 skipped"
      exit 0
      ;;
  esac
fi

readonly WORK=$BUILD/install-test
readonly LOGS=$WORK/logs
# The access password of the data files: the shop's own, made at the first start and kept (no
# session bus in the root, so no keyring) in the user's key file; read from there.
DB_KEY=''
readonly KEY_FILE=/root/.config/memberdesk/shopkeys.json
readonly SHEET_CAPTION='访问密码恢复单'
readonly MESSAGE_CAPTION='信息：'

passed=0
failed=0
skipped=0
ROOT=""
XVFB_PID=""

log() { printf 'install-test: [%3d s] %s\n' "$SECONDS" "$*"; }

# wait_for SECONDS COMMAND...: polls COMMAND every 0.2 s until it succeeds or the time is up.
wait_for() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.2
  done
}

summary() {
  # The plain closing line that CI reads; a skip is never a pass.
  if [ "$skipped" -gt 0 ]; then
    echo "install: $passed passed, $failed failed, $skipped skipped"
  else
    echo "install: $passed passed, $failed failed"
  fi
}

skip_all() {
  log "SKIPPED, not run: $*"
  skipped=${#RELEASES[@]}
  summary
  exit 0
}

# Processes whose root is the given directory: whatever the test started in it.
chroot_pids() {
  local p r
  for p in /proc/[0-9]*; do
    r=$(readlink "$p/root" 2>/dev/null) || continue
    [ "$r" = "$1" ] && echo "${p#/proc/}"
  done
}

# Mount points at or below the given directory, deepest first.
mounts_under() {
  awk -v d="$1" '$2 == d || index($2, d "/") == 1 {print $2}' /proc/mounts | sort -r
}

# Ends the root's processes, unmounts it and what is mounted in it, and removes the folder. A root
# that still has a mount is left alone: removing it would reach into the mounted file system.
remove_root() {
  local root=$1 pid pids
  [ -d "$root" ] || return 0
  pids=$(chroot_pids "$root")
  [ -z "$pids" ] || log "ending what still runs in $root: $(ps -o comm= -p "${pids//$'\n'/,}" | paste -sd' ')"
  for pid in $pids; do kill "$pid" 2>/dev/null; done
  for _ in $(seq 50); do
    [ -z "$(chroot_pids "$root")" ] && break
    sleep 0.1
  done
  for pid in $(chroot_pids "$root"); do kill -KILL "$pid" 2>/dev/null; done
  local m
  for m in $(mounts_under "$root"); do
    umount "$m" 2>/dev/null || umount -l "$m"
  done
  if [ -n "$(mounts_under "$root")" ]; then
    log "not removing $root: still mounted: $(mounts_under "$root" | tr '\n' ' ')"
    return 1
  fi
  rm -rf --one-file-system "$root"
  log "removed $root"
}

cleanup() {
  [ -n "$ROOT" ] && remove_root "$ROOT"
  if [ -n "$XVFB_PID" ]; then
    kill "$XVFB_PID" 2>/dev/null
    wait "$XVFB_PID" 2>/dev/null
  fi
}
trap cleanup EXIT
trap 'exit 2' INT TERM

# --- Can it run here at all?
[ "$(id -u)" = 0 ] || skip_all "debootstrap, chroot and mount need root"
for tool in debootstrap chroot mount Xvfb xdotool sqlcipher cpack; do
  command -v "$tool" >/dev/null || skip_all "$tool is not installed (scripts/install-deps.sh)"
done
MIRROR=$(bash "$here/debian-mirror.sh") || skip_all "no Debian mirror in this machine's apt configuration"
mkdir -p "$LOGS"
probe=$WORK/mount-probe
mkdir -p "$probe"
if ! mount -t tmpfs none "$probe" 2>/dev/null; then
  rmdir "$probe"
  skip_all "this machine does not let the test mount file systems (a container without privileges)"
fi
umount "$probe"
rmdir "$probe"

# --- The package, as the README builds it.
rm -rf "$WORK/pkg"
if ! (cd "$BUILD" && cpack -G DEB -B "$WORK/pkg") >"$LOGS/cpack.log" 2>&1; then
  log "FAILED: cpack did not build the package (log: $LOGS/cpack.log)"
  failed=${#RELEASES[@]}
  summary
  exit 1
fi
DEB=$(ls "$WORK"/pkg/memberdesk_*.deb 2>/dev/null | head -n1)
VERSION=$(dpkg-deb -f "$DEB" Version)
log "package $(basename "$DEB"): Depends $(dpkg-deb -f "$DEB" Depends | grep -o 'libsqlcipher1[^,]*')"

# --- One X server for the first starts; the installed desk reaches it through its abstract socket.
rm -f "$WORK/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$WORK/display" >"$LOGS/xvfb.log" 2>&1 &
XVFB_PID=$!
display_known() { [ -s "$WORK/display" ]; }
if ! wait_for 30 display_known; then
  log "FAILED: Xvfb did not start (log: $LOGS/xvfb.log)"
  failed=${#RELEASES[@]}
  summary
  exit 1
fi
DISPLAY=:$(head -n1 "$WORK/display")
export DISPLAY

# The README's commands for one release: the indented block after its marker line.
readme_block() {
  awk -v marker="<!-- install-test: $1 -->" '
    $0 == marker { on = 1; next }
    on && /^    / { print substr($0, 5); seen = 1; next }
    on && /^[[:space:]]*$/ { if (seen) print ""; next }
    on { exit }
  ' "$repo/README.md"
}

# in_root COMMAND...: runs as root of the new system would, with a UTF-8 locale and no display.
in_root() {
  chroot "$ROOT" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 TERM=dumb "$@" </dev/null
}

message_box() {
  BOX=$(timeout 10 xdotool search --onlyvisible --name "^$MESSAGE_CAPTION\$" 2>/dev/null | head -n1)
  [ -n "$BOX" ]
}
sheet_shown() {
  SHEET=$(timeout 10 xdotool search --onlyvisible --name "^$SHEET_CAPTION\$" 2>/dev/null | head -n1)
  [ -n "$SHEET" ]
}
box_gone() { ! timeout 10 xdotool search --onlyvisible --name "^$MESSAGE_CAPTION\$" 2>/dev/null | grep -qx "$1"; }

# answer KEY: answers the message box that is up (Return: OK, its default; Escape: Cancel).
answer() {
  local box=$BOX
  timeout 10 xdotool windowfocus --sync "$box" && timeout 10 xdotool key "$1" &&
    wait_for 30 box_gone "$box"
}

ended() { [ ! -r "/proc/$1/stat" ] || grep -q '^[0-9]* ([^)]*) Z' "/proc/$1/stat"; }

# why REASON: the reason the release's check failed, for its closing line.
why() { REASON=$*; }

# A file that SQLCipher encrypted has no plain SQLite header, and opens with the access password.
encrypted_and_opens() {
  local f=$1
  [ -s "$f" ] || return 1
  [ "$(head -c 15 "$f")" != "SQLite format 3" ] || return 1
  timeout 60 sqlcipher -batch -noheader "$f" \
    "PRAGMA key=\"$DB_KEY\";" 'SELECT count(*) > 0 FROM sqlite_master;' 2>&1 | tail -n1 | grep -qx 1
}

# show_log FILE: the end of a log, indented, for a failure.
show_log() { tail -n "${2:-25}" "$1" | sed 's/^/    /'; }

check_release() {
  local rlog=$LOGS/$RELEASE
  ROOT=$WORK/root-$RELEASE
  remove_root "$ROOT" || { why "an old root is still mounted"; return 1; }
  local steps
  steps=$(readme_block "$RELEASE")
  [ -n "$steps" ] || { why "the README has no install commands for $RELEASE"; return 1; }

  # The root lives in memory: quick to fill, and gone with one unmount.
  mkdir -p "$ROOT"
  mount -t tmpfs -o size=6g,mode=0755 memberdesk-install-test "$ROOT" ||
    { why "cannot mount a tmpfs for the root"; return 1; }
  log "$RELEASE: debootstrap (minbase) from the machine's mirror"
  if ! timeout 900 debootstrap --variant=minbase "$RELEASE" "$ROOT" "$MIRROR" \
       >"$rlog-debootstrap.log" 2>&1; then
    show_log "$rlog-debootstrap.log" 15
    why "debootstrap failed (log: $rlog-debootstrap.log)"
    return 1
  fi
  mount -t proc proc "$ROOT/proc" || { why "cannot mount /proc in the root"; return 1; }
  mount -t devpts -o newinstance,ptmxmode=0666 devpts "$ROOT/dev/pts" ||
    { why "cannot mount /dev/pts in the root"; return 1; }
  # A root without init: no service starts from a package's scripts. Nobody is at the keyboard,
  # so apt answers its own question; the commands stay as the README has them.
  printf '#!/bin/sh\nexit 101\n' >"$ROOT/usr/sbin/policy-rc.d"
  chmod +x "$ROOT/usr/sbin/policy-rc.d"
  echo 'APT::Get::Assume-Yes "true";' >"$ROOT/etc/apt/apt.conf.d/90install-test"
  # A root thrown away afterwards needs no fsync after every unpacked file.
  echo force-unsafe-io >"$ROOT/etc/dpkg/dpkg.cfg.d/90install-test"
  cp "$DEB" "$ROOT/root/"
  printf '%s\n' "$steps" >"$ROOT/root/install-steps.sh"

  log "$RELEASE: the README's commands, as root in the package's folder"
  if ! in_root DEBIAN_FRONTEND=noninteractive timeout 1200 /bin/bash -e -c \
       'cd /root && . ./install-steps.sh' >"$rlog-install.log" 2>&1; then
    show_log "$rlog-install.log"
    why "the README's install commands failed (log: $rlog-install.log)"
    return 1
  fi
  log "$RELEASE: installed" \
    "$(in_root dpkg-query -W -f='${Package} ${Version}\n' memberdesk libsqlcipher1 | paste -sd' ')"

  local program out
  for program in memberdesk opsadmin; do
    out=$(in_root timeout 60 "$program" --version 2>&1)
    [ "$out" = "$program $VERSION" ] || { why "$program --version answered: $out"; return 1; }
  done

  # Offscreen on an empty data directory the desk asks its first-start question and waits for the
  # operator: still running when stopped, nothing written without an answer, nothing that failed
  # to load.
  local rc
  in_root QT_QPA_PLATFORM=offscreen timeout 10 memberdesk --data-dir /root/offscreen \
    >"$rlog-offscreen.log" 2>&1
  rc=$?
  if [ $rc != 124 ]; then
    show_log "$rlog-offscreen.log"
    why "offscreen, the desk ended with $rc instead of waiting for the operator"
    return 1
  fi
  if grep -Eiq 'error|fail|could not|cannot|not found|abort' "$rlog-offscreen.log"; then
    show_log "$rlog-offscreen.log"
    why "offscreen, the desk reported a problem"
    return 1
  fi
  # The folder's lock (empty, held while a program has the folder open) is the only entry.
  [ -z "$(ls -A "$ROOT/root/offscreen" | grep -vx '.memberdesk.lock')" ] ||
    { why "offscreen, the desk wrote files without an answer"; return 1; }

  # The first start on an X server: OK to the first-start question makes the encrypted files,
  # Cancel to the restart question ends the program.
  local desk file
  in_root DISPLAY="$DISPLAY" timeout 300 memberdesk --data-dir /root/first \
    >"$rlog-first-start.log" 2>&1 &
  desk=$!
  wait_for 60 message_box || { why "no first-start question came up"; return 1; }
  answer Return || { why "the first-start question did not take OK"; return 1; }
  # The new shop's key, shown once on its recovery sheet: closed unprinted (one more OK).
  wait_for 120 sheet_shown || { why "no recovery sheet after the files were made"; return 1; }
  timeout 10 xdotool windowfocus --sync "$SHEET" && timeout 10 xdotool key Escape ||
    { why "the recovery sheet did not take Escape"; return 1; }
  wait_for 30 message_box || { why "closing the sheet unprinted asked nothing"; return 1; }
  answer Return || { why "the unprinted sheet did not take OK"; return 1; }
  DB_KEY=$(python3 -c 'import json,sys; print(next(iter(json.load(open(sys.argv[1])).values())))' \
    "$ROOT$KEY_FILE") || { why "no key kept in $KEY_FILE"; return 1; }
  wait_for 120 message_box || { why "no restart question after the files were made"; return 1; }
  answer Escape || { why "the restart question did not take Cancel"; return 1; }
  wait_for 30 ended "$desk" || { why "the desk did not end after Cancel"; return 1; }
  wait "$desk"
  rc=$?
  if [ $rc != 0 ]; then
    show_log "$rlog-first-start.log"
    why "the first start ended with $rc"
    return 1
  fi
  for file in gly.dat thy.dat; do
    encrypted_and_opens "$ROOT/root/first/$file" ||
      { why "$file is missing, not encrypted or does not open with the access password"; return 1; }
  done
  # A backup opens every file with the installed SQLCipher and copies it, behind the login a
  # nightly job gives: the default super administrator, in a file only its owner reads.
  printf '%s\n%s\n' 'QMX7软件' '908070' >"$ROOT/root/login.txt"
  chmod 600 "$ROOT/root/login.txt"
  if ! in_root timeout 120 memberdesk --data-dir /root/first --backup /root/backup \
       --credentials /root/login.txt >"$rlog-backup.log" 2>&1; then
    show_log "$rlog-backup.log"
    why "memberdesk --backup failed"
    return 1
  fi
  for file in gly.dat thy.dat; do
    encrypted_and_opens "$ROOT/root/backup/$file" || { why "the backup's $file does not open"; return 1; }
  done
}

for RELEASE in "${RELEASES[@]}"; do
  start=$SECONDS
  REASON=""
  if check_release; then
    log "$RELEASE: passed ($((SECONDS - start)) s)"
    passed=$((passed + 1))
  else
    log "$RELEASE: FAILED ($((SECONDS - start)) s): $REASON"
    failed=$((failed + 1))
  fi
  remove_root "$ROOT"
  ROOT=""
done
summary
[ $failed = 0 ]
