#!/usr/bin/env bash
# End to end on a real X server (Xvfb): the first start of memberdesk on an empty run directory,
# the login by keyboard, a count card enrolled on the member page, and one swipe typed the way a
# bar-code scanner types it (the number, then Enter) with automatic mode on. The member file is
# then read with the sqlcipher command-line tool: exactly one visit must have been deducted.
#
#   scanner_e2e.sh MEMBERDESK_BINARY [OUTPUT_DIR]
#
# OUTPUT_DIR receives the program's log and, on failure, a screenshot of the whole screen.
# Every wait is a bounded poll; the whole run is bounded too. Every process started here (the
# X server, both memberdesk instances) is ended on exit.
set -uo pipefail

BINARY=${1:?usage: scanner_e2e.sh MEMBERDESK_BINARY [OUTPUT_DIR]}
OUTPUT_DIR=${2:-$PWD}

# Defaults of the program: the first account's password. The access password of the data files
# is the shop's own, made at the first start and kept in a key file of this run (never in the
# user's keyring or configuration); it is read from there.
unset MEMBERDESK_DB_KEY MEMBERDESK_DEFAULT_ADMIN_PASSWORD
DB_KEY=''
readonly ADMIN_PASSWORD=908070
readonly SHEET_CAPTION='访问密码恢复单'

readonly CAPTION='青柠V0.1版'
readonly MESSAGE_CAPTION='信息：'
readonly CARD=20240517
readonly MEMBER_NAME='E2E Member'
readonly PHONE=13800138000
readonly VISITS=5
readonly AMOUNT=100

# Places inside the main window (it opens at the top left of a screen without window manager):
# toolbar buttons 80 pixels wide, the member page's 按钮_添加会员 below the toolbar row.
readonly MEMBERS_BUTTON=(120 40)
readonly SWIPE_BUTTON=(200 40)
readonly ADD_MEMBER_BUTTON=(164 415)
# 组合框_用户名 in the login window.
readonly NAME_BOX=(180 120)

readonly RUN_LIMIT=240 # seconds for the whole run; CTest's own limit is above it
readonly START=$SECONDS

XVFB_PID=""
FIRST_PID=""
RUN_DIR=""
LOG=""
STEP="starting"

log() { printf 'scanner_e2e: %s\n' "$*"; }

# The memberdesk processes of this run: the environment names this run's own directory.
desk_pids() {
  [ -n "$RUN_DIR" ] || return 0
  local p
  for p in /proc/[0-9]*; do
    { tr '\0' '\n' <"$p/environ" | grep -qxF "MEMBERDESK_HOME=$RUN_DIR"; } 2>/dev/null &&
      echo "${p#/proc/}"
  done
}

is_running() {
  [ -r "/proc/$1/stat" ] && ! grep -q '^[0-9]* ([^)]*) Z' "/proc/$1/stat" 2>/dev/null
}

cleanup() {
  local pid i pids
  pids="$(desk_pids) $FIRST_PID"
  for pid in $pids; do
    kill "$pid" 2>/dev/null
  done
  # Hard stop for whatever has not gone after five seconds.
  for i in $(seq 50); do
    for pid in $pids; do
      is_running "$pid" && break
      pid=""
    done
    [ -z "$pid" ] && break
    sleep 0.1
  done
  for pid in $pids; do
    is_running "$pid" && kill -KILL "$pid" 2>/dev/null
  done
  if [ -n "$XVFB_PID" ]; then
    kill "$XVFB_PID" 2>/dev/null
    wait "$XVFB_PID" 2>/dev/null
  fi
  [ -n "$RUN_DIR" ] && rm -rf "$RUN_DIR"
  [ -n "${KEY_DIR:-}" ] && rm -rf "$KEY_DIR"
}
trap cleanup EXIT
trap 'exit 2' INT TERM

fail() {
  log "FAILED at step '$STEP': $*"
  if [ -n "${DISPLAY:-}" ] && [ -n "$XVFB_PID" ]; then
    local shot
    shot="$OUTPUT_DIR/scanner_e2e-failure-$(date +%Y%m%d-%H%M%S)-$$.png"
    if timeout 20 import -window root "$shot" 2>/dev/null; then
      log "screenshot: $shot"
    else
      log "no screenshot could be taken"
    fi
  fi
  if [ -n "$LOG" ] && [ -s "$LOG" ]; then
    log "program output ($LOG):"
    tail -n 40 "$LOG" | sed 's/^/    /'
  fi
  exit 1
}

step() {
  STEP=$1
  log "$1"
}

# wait_for DESCRIPTION SECONDS COMMAND...: polls COMMAND every 0.1 s until it succeeds.
wait_for() {
  local what=$1 limit=$2
  shift 2
  local end=$((SECONDS + limit))
  while :; do
    "$@" && return 0
    [ $SECONDS -ge $end ] && fail "timed out after ${limit}s waiting for $what"
    [ $((SECONDS - START)) -ge $RUN_LIMIT ] && fail "the run took longer than ${RUN_LIMIT}s"
    sleep 0.1
  done
}

xdo() { timeout 10 xdotool "$@"; }

# Visible windows whose name is exactly $1, one id a line.
visible_windows() { xdo search --onlyvisible --name "^$1\$" 2>/dev/null; }

window_width() { xdo getwindowgeometry --shell "$1" 2>/dev/null | sed -n 's/^WIDTH=//p'; }

# The one visible window named $CAPTION that is wider (main) or narrower (login) than 500 pixels.
find_caption_window() {
  local kind=$1 w width
  for w in $(visible_windows "$CAPTION"); do
    width=$(window_width "$w")
    [ -n "$width" ] || continue
    if { [ "$kind" = main ] && [ "$width" -gt 500 ]; } ||
       { [ "$kind" = login ] && [ "$width" -le 500 ]; }; then
      FOUND=$w
      return 0
    fi
  done
  return 1
}

focus() {
  xdo windowfocus --sync "$1" || fail "could not give window $1 the keyboard focus"
}

click_in() {
  local window=$1 x=$2 y=$3
  xdo mousemove --sync --window "$window" "$x" "$y" || fail "could not move the pointer"
  xdo click 1 || fail "could not click"
}

type_text() { xdo type --delay 5 -- "$1" || fail "could not type '$1'"; }
press() { xdo key "$@" || fail "could not press $*"; }

message_box() {
  FOUND=$(visible_windows "$MESSAGE_CAPTION" | head -n1)
  [ -n "$FOUND" ]
}
no_message_box() { [ -z "$(visible_windows "$MESSAGE_CAPTION")" ]; }

# wait_or_message DESCRIPTION SECONDS COMMAND...: waits for COMMAND, but fails at once when a
# message box comes up instead (a refused login, a write failure).
wait_or_message() {
  local what=$1 limit=$2
  shift 2
  condition_or_message() { "$@" || message_box; }
  wait_for "$what" "$limit" condition_or_message "$@"
  no_message_box || fail "a message box came up while waiting for $what"
}
window_gone() { ! visible_windows "$2" | grep -qx "$1"; }

# Answers the next message box with OK (its default button) by pressing Enter.
answer_ok() {
  local what=$1 limit=${2:-30} box
  wait_for "the message box $what" "$limit" message_box
  box=$FOUND
  focus "$box"
  press Return
  wait_for "the message box $what to close" 15 window_gone "$box" "$MESSAGE_CAPTION"
}

# sql FILE STATEMENT: the statement's output on the encrypted file (without the key's own "ok").
sql() {
  timeout 30 sqlcipher -batch -noheader "$RUN_DIR/$1" 2>&1 <<EOF
.output /dev/null
PRAGMA key="$DB_KEY";
.output stdout
$2
EOF
}

member_row() {
  sql thy.dat "SELECT ifnull(\"充值次数\", '') || '|' || ifnull(\"刷卡次数\", '') || '|' ||
                      ifnull(\"充值金额\", '') || '|' || ifnull(\"累计积分\", '')
               FROM records WHERE _deleted = 0 AND \"会员卡号\" = '$CARD';"
}

member_is() { [ "$(member_row)" = "$1" ]; }

automatic_mode_stored() {
  iconv -f GB18030 -t UTF-8 "$RUN_DIR/配置文件.ini" 2>/dev/null | tr -d '\r' | grep -qx '自动刷卡=真'
}

# --------------------------------------------------------------------------------------------

step "checking the tools"
[ -x "$BINARY" ] || fail "no program at $BINARY"
for tool in Xvfb xdotool import sqlcipher iconv timeout; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps.sh installs it)"
done
mkdir -p "$OUTPUT_DIR" || fail "cannot create $OUTPUT_DIR"
OUTPUT_DIR=$(cd "$OUTPUT_DIR" && pwd)
LOG="$OUTPUT_DIR/scanner_e2e-memberdesk.log"
: >"$LOG"

# A real X server, not Qt's offscreen platform.
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb

step "starting Xvfb on a free display"
x_ready() {
  is_running "$XVFB_PID" || return 0 # gave up: the loop below moves on
  DISPLAY=:$1 timeout 5 xdotool getdisplaygeometry >/dev/null 2>&1
}
for n in $(seq 150 249); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  XVFB_PID=$!
  wait_for "Xvfb on :$n" 15 x_ready "$n"
  if is_running "$XVFB_PID"; then
    export DISPLAY=":$n"
    break
  fi
  wait "$XVFB_PID" 2>/dev/null # another one took that number meanwhile
  XVFB_PID=""
done
[ -n "$XVFB_PID" ] || fail "no free display between :150 and :249"
log "display $DISPLAY"

RUN_DIR=$(mktemp -d "${TMPDIR:-/tmp}/memberdesk-e2e.XXXXXX") || fail "cannot create a run directory"
KEY_DIR=$(mktemp -d "${TMPDIR:-/tmp}/memberdesk-e2e-keys.XXXXXX") || fail "cannot create a key folder"
export MEMBERDESK_KEY_DIR=$KEY_DIR MEMBERDESK_KEYRING=off

step "first start: asking to create the account file"
# Only the program gets the run directory (the restarted instance inherits it), so that it tells
# this run's instances from every other process.
# No session bus here: D-Bus would start one of its own for Qt (and leave it running), which is
# no part of the desk.
DBUS_SESSION_BUS_ADDRESS=disabled: MEMBERDESK_HOME=$RUN_DIR "$BINARY" >>"$LOG" 2>&1 &
FIRST_PID=$!
answer_ok "第一次启动或者管理员数据库丢失新建初始数据库" 60
[ -f "$RUN_DIR/gly.dat" ] || wait_for "gly.dat" 60 test -f "$RUN_DIR/gly.dat"

step "first start: the new shop's recovery sheet, closed unprinted"
sheet_shown() { FOUND=$(visible_windows "$SHEET_CAPTION" | head -n1); [ -n "$FOUND" ]; }
wait_for "the recovery sheet" 60 sheet_shown
SHEET=$FOUND
focus "$SHEET"
press Escape
answer_ok "恢复单还没有打印 ..." 30
wait_for "the recovery sheet to close" 15 window_gone "$SHEET" "$SHEET_CAPTION"
DB_KEY=$(python3 -c 'import json,sys; print(next(iter(json.load(open(sys.argv[1])).values())))' \
  "$KEY_DIR/shopkeys.json") || fail "no key kept in $KEY_DIR"
case $DB_KEY in x\'*) ;; *) fail "the kept key is no raw key: $DB_KEY" ;; esac

step "first start: restart question, the program restarts itself"
answer_ok "管理员数据库初始化成功 ... 自动重启点击【确定】" 60
first_ended() { ! is_running "$FIRST_PID"; }
wait_for "the first instance to end" 30 first_ended
wait "$FIRST_PID"
status=$?
[ "$status" -eq 0 ] || fail "the first instance ended with status $status"
FIRST_PID=""
wait_for "the login window of the restarted program" 60 find_caption_window login
LOGIN=$FOUND
pids=$(desk_pids)
[ "$(echo "$pids" | grep -c .)" -eq 1 ] || fail "expected one restarted instance, found: $pids"
log "restarted instance: pid $pids"
[ "$(sql gly.dat 'SELECT count(*) FROM records WHERE _deleted = 0;')" = 1 ] ||
  fail "gly.dat does not hold the one default account"

step "login by keyboard"
focus "$LOGIN"
# A press on the name box fills the list at once; Down picks the first account (QMX7软件) and
# moves the focus to the password box.
click_in "$LOGIN" "${NAME_BOX[@]}"
press Down
type_text "$ADMIN_PASSWORD"
press Return
wait_for "the main window" 60 find_caption_window main
MAIN=$FOUND
wait_for "the login window to hide" 15 window_gone "$LOGIN" "$CAPTION"
# A login with the default password opens with a note on how to change it; read, it is closed.
answer_ok "on the default password" 30
no_message_box || fail "a message box came up after the login"

step "enrolling a count card on the member page"
focus "$MAIN"
click_in "$MAIN" "${MEMBERS_BUTTON[@]}"
# The card number box has the focus; Enter looks the number up (none yet) and goes on to the name.
# A person looks at the form before typing on: keys that come while the desk is still looking the
# card up are dropped by design, and a name typed at this script's speed would go whole.
type_text "$CARD"
press Return
sleep 1
type_text "$MEMBER_NAME"
press Return
# Enter after the name goes to the sex (男 chosen), Enter there to the phone.
press Return
type_text "$PHONE"
press Return
# Enter after the phone opens the card type list with its first type, 次数卡, lit; Enter picks
# it, which enables the count box and moves the focus there.
press Return
type_text "$VISITS"
press Return
type_text "$AMOUNT"
click_in "$MAIN" "${ADD_MEMBER_BUTTON[@]}"
wait_or_message "the new member in thy.dat" 30 member_is "$VISITS||$AMOUNT|$AMOUNT"
[ "$(sql thy.dat "SELECT count(*) FROM records WHERE _deleted = 0;")" = 1 ] ||
  fail "thy.dat does not hold exactly one member"
row=$(sql thy.dat "SELECT \"会员姓名\" || '|' || \"会员类型\" || '|' || \"会员通讯\" || '|' ||
                         \"操作员\" FROM records;")
[ "$row" = "$MEMBER_NAME|次数卡|$PHONE|QMX7软件" ] || fail "enrolled member reads '$row'"

step "swipe page: automatic mode on"
click_in "$MAIN" "${SWIPE_BUTTON[@]}"
# The card number box has the focus; the check box 选择框_自动刷卡 is next.
press Tab
press space
wait_or_message "自动刷卡=真 in 配置文件.ini" 15 automatic_mode_stored

step "scanner: card number and Enter into 编辑框_刷卡号"
type_text "$CARD"
press Return
answer_ok "刷卡成功" 30
wait_for "one visit deducted in thy.dat" 30 member_is "$((VISITS - 1))|1|$AMOUNT|$AMOUNT"

step "checking the member file"
[ "$(sql thy.dat 'PRAGMA integrity_check;')" = ok ] || fail "thy.dat fails its integrity check"
[ "$(sql thy.dat "SELECT count(*) FROM records;")" = 1 ] || fail "thy.dat holds more than one record"
no_message_box || fail "another message box came up after the swipe"
member_is "$((VISITS - 1))|1|$AMOUNT|$AMOUNT" || fail "the member changed after the swipe: $(member_row)"

log "passed in $((SECONDS - START))s: 充值次数 $VISITS -> $((VISITS - 1)), 刷卡次数 1"
exit 0
