#!/usr/bin/env bash
# The real program on a real desktop: Xvfb, the openbox window manager and trayer as the
# notification area. With a modal window open (the About dialog, a start-up message box, a
# ShowMessage box, the source manager's selection dialog), the window manager's minimize sends
# the program to the tray; the icon (on the release of the left button, not the press) and a
# second start bring the main window back with the modal window on top, and it stays so.
#
#   tests/desktop/tray_desktop_test.sh <build dir> <source dir>
#
# DESKTOP_CASE=<part of a case name> runs only the matching cases (and the start-up one).
# Exits 77 (skipped) when a desktop package is missing, unless CI=true: then that fails.
set -uo pipefail  # (so no "grep -q" after a pipe: its early exit would fail the pipe)
build=${1:?build dir}
source=${2:?source dir}
program=$build/QuorvixServer

need=(Xvfb openbox trayer xdotool wmctrl xprop xwininfo)
missing=()
for b in "${need[@]}"; do command -v "$b" >/dev/null || missing+=("$b"); done
if [ ${#missing[@]} -gt 0 ]; then
  msg="tray_desktop_test: missing ${missing[*]} (tools/install-deps.sh installs xvfb openbox trayer xdotool wmctrl x11-utils)"
  if [ "${CI:-}" = true ]; then echo "FAILED (CI=true): $msg" >&2; exit 1; fi
  echo "SKIPPED: $msg" >&2
  exit 77
fi
[ -x "$program" ] || { echo "FAILED: the program is not built: $program" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() { echo "  FAIL: $*"; failures=$((failures + 1)); }

# Polls a condition for up to $1 seconds.
wait_for() {
  local limit=$1; shift
  local end=$((SECONDS + limit))
  while ! "$@" >/dev/null 2>&1; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.1
  done
}

# The desktop: a display of its own, its window manager and its notification area.
exec 3>"$work/display"
# -noreset: the server would reset when its last client leaves, and drop whoever connects then.
Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
wait_for 20 test -s "$work/display" || { echo "FAILED: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -1 "$work/display")
wait_for 20 xprop -root -len 0 || { echo "FAILED: no display $DISPLAY" >&2; exit 1; }
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK | grep 'window id' >/dev/null; }
wait_for 20 wm_running || { echo "FAILED: openbox did not start" >&2; cat "$work/openbox.log" >&2; exit 1; }
trayer --edge bottom --align right --widthtype pixel --width 120 --heighttype pixel --height 32 \
  >"$work/trayer.log" 2>&1 &
pids+=($!)
tray_running() { xwininfo -root -tree | grep '("panel" "trayer")' >/dev/null; }
wait_for 20 tray_running || { echo "FAILED: trayer did not start" >&2; cat "$work/trayer.log" >&2; exit 1; }

# --- the program's side

start_program() {  # $1: extra environment (NAME=value ...)
  rm -rf "$work/run" "$work/reg"
  mkdir -m 700 "$work/run"
  mkdir "$work/reg"
  env XDG_RUNTIME_DIR="$work/run" REGISTRY_HIVES_DIR="$work/reg" HOME="$work" \
    TWAIN_SOURCES_DIR="$source/resources/scanner" QT_QPA_PLATFORM=xcb $1 \
    "$program" >"$work/program.out" 2>"$work/program.err" &
  program_pid=$!
  pids+=($program_pid)
}

second_start() {
  env XDG_RUNTIME_DIR="$work/run" REGISTRY_HIVES_DIR="$work/reg" HOME="$work" QT_QPA_PLATFORM=xcb \
    timeout 20 "$program" >/dev/null 2>&1
}

stop_program() {
  kill -TERM "$program_pid" 2>/dev/null
  for _ in $(seq 100); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$program_pid" 2>/dev/null
  wait "$program_pid" 2>/dev/null
}

window() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1; }
any_window() { xdotool search --name "^$1\$" 2>/dev/null | head -1; }
state() { xprop -id "$1" WM_STATE 2>/dev/null | sed -n 's/.*window state: //p'; }
is_normal() { [ "$(state "$1")" = Normal ]; }
is_gone() { [ -z "$(state "$1")" ]; }  # withdrawn: hidden, no icon on any task bar
active_is() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$(($1))" ]; }
# The icon window that the notification area holds for the program.
tray_icon() {
  xwininfo -root -tree | sed -n 's/^ *\(0x[0-9a-f]*\) "QuorvixServer": ("QuorvixServer" "QuorvixServer").*/\1/p' | head -1
}
in_tray() { local t; t=$(tray_icon); [ -n "$t" ] && xwininfo -id "$t" | grep IsViewable >/dev/null; }
above() {  # $1 stacks above $2
  local list i=0 a=-1 b=-1
  list=$(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/,//g')
  for w in $list; do
    [ $((w)) -eq $(($1)) ] && a=$i
    [ $((w)) -eq $(($2)) ] && b=$i
    i=$((i + 1))
  done
  [ $a -gt $b ] && [ $b -ge 0 ]
}
click_in() { xdotool mousemove --window "$1" "$2" "$3" click 1; }  # window, x, y (client)

minimize() { xdotool windowminimize "$1"; }

# Sends the program to the tray by minimizing $1 and checks it is there, all windows hidden.
expect_in_tray() {  # $1: window minimized, $2...: windows that must be hidden
  local minimized=$1; shift
  minimize "$minimized"
  wait_for 15 in_tray || { fail "no tray icon after minimize"; return 1; }
  for w in "$@"; do wait_for 15 is_gone "$w" || fail "window $w not hidden while in the tray"; done
}

# Restores through the tray icon: the press alone does nothing, the release restores.
restore_by_tray() {
  local icon main=$1
  icon=$(tray_icon)
  xdotool mousemove --window "$icon" 8 8 mousedown 1
  sleep 1.5
  is_gone "$main" || fail "the left press restored the program (the release should)"
  in_tray || fail "the left press removed the tray icon"
  xdotool mouseup 1
}

restore_by_second_start() {
  second_start || fail "the second start did not end with 0"
}

# After a restore: main normal, the modal window normal, on top of it and active; the tray
# icon gone; and so it stays (no state change minimizes it again).
expect_restored() {  # $1 main, $2 modal
  local main=$1 modal=$2
  wait_for 15 is_normal "$main" || { fail "main window not back ($(state "$main"))"; return 1; }
  wait_for 15 is_normal "$modal" || fail "modal window not back ($(state "$modal"))"
  wait_for 15 active_is "$modal" || fail "modal window is not the active one"
  wait_for 15 above "$modal" "$main" || fail "modal window is not above the main window"
  wait_for 15 eval '! in_tray' || fail "tray icon still there after the restore"
  sleep 2
  is_normal "$main" || fail "main window minimized again after the restore"
  is_normal "$modal" || fail "modal window minimized again after the restore"
}

open_main() {
  main=""
  wait_for 30 eval 'main=$(window "Quorvix Server v1.0"); [ -n "$main" ]' || { fail "no main window"; return 1; }
  wait_for 15 is_normal "$main" || { fail "main window not shown"; return 1; }
  sleep 0.5
}

# Button centres within the main window's client area (tool bar at 8,208; buttons 39 x 38).
select_button=(27 229)
startstop_button=(84 229)
about_button=(140 229)

# Opens a modal window from the main window; sets $modal. A click that comes before the
# window takes input is tried again (the modal window then blocks any further one).
open_modal() {  # $1 button x, $2 button y, $3 modal window title
  modal=""
  title=$3  # wait_for's eval sees globals, not these arguments
  local try
  for try in 1 2 3 4 5; do
    click_in "$main" "$1" "$2"
    wait_for 5 eval 'modal=$(window "$title"); [ -n "$modal" ]' && break
  done
  [ -n "$modal" ] || { fail "no window \"$3\""; return 1; }
  wait_for 15 is_normal "$modal"
}

run_case() {  # name, button var, modal title, which window is minimized, how it is restored
  local name=$1 button=$2 title=$3 which=$4 how=$5
  [[ "$name" == *"${DESKTOP_CASE:-}"* ]] || return 0
  echo "case: $name"
  start_program ""
  open_main || { stop_program; return; }
  local -n b=$button
  open_modal "${b[0]}" "${b[1]}" "$title" || { stop_program; return; }
  local target=$main
  [ "$which" = modal ] && target=$modal
  if expect_in_tray "$target" "$main" "$modal"; then
    if [ "$how" = tray ]; then restore_by_tray "$main"; else restore_by_second_start; fi
    expect_restored "$main" "$modal"
  fi
  # The modal window still works: closing it gives the main window back its input.
  wmctrl -i -c "$modal"
  wait_for 15 is_gone "$modal" || fail "modal window did not close"
  stop_program
}

if [[ "no modal window" == *"${DESKTOP_CASE:-}"* ]]; then
  echo "case: no modal window, the press does nothing, the release restores"
  start_program ""
  if open_main && expect_in_tray "$main" "$main"; then
    restore_by_tray "$main"
    wait_for 15 is_normal "$main" || fail "main window not back after the release"
    wait_for 15 active_is "$main" || fail "main window not active after the release"
    wait_for 15 eval '! in_tray' || fail "tray icon still there after the restore"
  fi
  stop_program
fi
run_case "About, main minimized, tray icon" about_button About main tray
run_case "About, About minimized, tray icon" about_button About modal tray
run_case "About, main minimized, second start" about_button About main second
run_case "About, About minimized, second start" about_button About modal second
run_case "ShowMessage box, main minimized, tray icon" startstop_button "QuorvixServer v1.0" main tray
run_case "ShowMessage box, box minimized, second start" startstop_button "QuorvixServer v1.0" modal second
run_case "source selection, main minimized, tray icon" select_button "Select Source" main tray

# Start-up boxes: no source manager, so "TWAIN is not installed!" comes while the main window
# is not shown yet. Minimized, the box waits in the tray; restored, it comes back; closed, the
# next box follows and then the main window.
echo "case: start-up message box, tray icon and second start"
start_program "TWAIN_DSM_LIBRARY=/nonexistent/libtwain32.so"
box=""
if wait_for 30 eval 'box=$(window "QuorvixServer v1.0"); [ -n "$box" ]'; then
  minimize "$box"
  wait_for 15 in_tray || fail "start-up box: no tray icon after minimize"
  wait_for 15 is_gone "$box" || fail "start-up box: not hidden while in the tray"
  restore_by_tray "$box"
  wait_for 15 is_normal "$box" || fail "start-up box: not back after the tray icon"
  wait_for 15 active_is "$box" || fail "start-up box: not active after the tray icon"
  minimize "$box"
  wait_for 15 is_gone "$box" || fail "start-up box: not hidden the second time"
  restore_by_second_start
  wait_for 15 is_normal "$box" || fail "start-up box: not back after a second start"
  sleep 2
  is_normal "$box" || fail "start-up box: minimized again"
  grep -q "TWAIN is not installed!" "$work/program.err" || fail "start-up box: not the expected one"
  wmctrl -i -c "$box"
  # "No TWAIN source!" next, then the main window.
  wait_for 15 eval 'grep -q "No TWAIN source!" "$work/program.err"' || fail "no second start-up box"
  next=""
  wait_for 15 eval 'next=$(window "QuorvixServer v1.0"); [ -n "$next" ]' && wmctrl -i -c "$next"
  open_main
else
  fail "start-up box: none shown"
fi
stop_program

if [ $failures -ne 0 ]; then
  echo "tray_desktop_test: $failures failure(s)"
  exit 1
fi
echo "tray_desktop_test: all cases passed"
