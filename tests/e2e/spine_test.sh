#!/usr/bin/env bash
# The viewer starts as a user starts it: one full-screen window with its title, closed by
# Escape or a close request with status 0; a second start closes the first before its own
# window exists; SIGTERM ends a screen saver at once.
source "$(dirname "$0")/lib.sh"
start_xvfb 1280x1024
cd "$work"

# --help and --version need no display at all.
DISPLAY= "$ZELVO" --help | grep -q "usage: zelvo" || fail "--help"
DISPLAY= "$ZELVO" --version | grep -q "^zelvo " || fail "--version"

# One window of the screen's size, titled "360x180° Zelvo": a copy of the viewer started with
# nothing to show anywhere (an empty folder, a home without pictures, no demo tour beside it).
isolate_home
mkdir "$work/alone"
cp "$ZELVO" "$work/alone/"
start first "$work/alone/zelvo"
first=$last_pid
win=$(wait_window 20) || fail "no window; $(cat "$work/first.err")"
[ "$(viewer_windows | wc -l)" -eq 1 ] || fail "more than one window"
[ "$(window_title "$win")" = "$TITLE" ] || fail "the title is \"$(window_title "$win")\""
geometry=$(xdotool getwindowgeometry "$win" | grep Geometry | awk '{print $2}')
[ "$geometry" = "1280x1024" ] || fail "window is $geometry, not the screen's 1280x1024"
# The first frame may take a moment on a busy machine: wait for the light grey.
for ((i = 0; i < 100; i++)); do
  read -r r g b <<<"$(pixel 640 512)"
  [ "$r $g $b" = "229 229 229" ] && break
  sleep 0.1
done
screenshot first-window
[ "$r $g $b" = "229 229 229" ] || fail "nothing to show shows light grey, got $r $g $b"

# A second start closes the first, which ends with 0, before its own window exists.
start second "$ZELVO"
second=$last_pid
wait_exit "$first" 15; status=$exit_status
[ "$status" = 0 ] || fail "the first instance ended with $status"
win2=$(wait_window 20) || fail "the second instance shows no window"
[ "$(viewer_windows | wc -l)" -eq 1 ] || fail "two windows after the second start"

# Escape ends it with 0.
xdotool windowactivate --sync "$win2" 2>/dev/null || true
xdotool key --window "$win2" Escape
wait_exit "$second" 10; status=$exit_status
[ "$status" = 0 ] || fail "Escape: status $status"

# A close request (the window manager's close) ends it with 0.
start third "$ZELVO"
third=$last_pid
win3=$(wait_window 20) || fail "the third instance shows no window"
"$ZELVO_TEST_BIN_DIR/x-close-window" "$win3"
wait_exit "$third" 10; status=$exit_status
[ "$status" = 0 ] || fail "close request: status $status"

# A screen saver ends at once on SIGTERM, as xscreensaver ends its programs.
cp "$ZELVO" "$work/saver.scr"
start saver "$work/saver.scr" /s
saver=$last_pid
wait_window 20 >/dev/null || fail "the screen saver shows no window"
kill -TERM "$saver"
wait_exit "$saver" 5; status=$exit_status
[ "$status" = 0 ] || fail "SIGTERM: status $status"
pass
