#!/usr/bin/env bash
# The installed shared screen saver under xscreensaver's protocol: "-root" with the window in
# XSCREENSAVER_WINDOW draws the panorama into that window, shows no window of its own and ends
# at once on SIGTERM with status 0; "-window-id N" draws the preview into window N.
source "$(dirname "$0")/lib.sh"
own_instance_scope
start_xvfb 1024x768
isolate_home
copy_demo
cd "$work"
install_demo_panorama 360_Hall.360 hall
shared_saver="$system_dir/$TITLE.scr"

# Opens a window of the given geometry for the screen saver; prints its id.
open_window() {
  local name=$1 geometry=$2 i
  start "$name" "$ZELVO_TEST_BIN_DIR/x-test-window" "$geometry"
  for ((i = 0; i < 100; i++)); do
    [ -s "$work/$name.out" ] && { head -n 1 "$work/$name.out"; return 0; }
    sleep 0.1
  done
  return 1
}

# Ends the screen saver as xscreensaver does, and it ends promptly with status 0.
terminate() {
  kill -TERM "$1"
  wait_exit "$1" 2
  [ "$exit_status" = 0 ] || fail "SIGTERM: status $exit_status; $(cat "$work/$2.err")"
}

# The window xscreensaver hands over: the hall appears in it, the screen around stays as it was.
saver_window=$(open_window saver-window 480x360+40+30) || fail "no test window"
wait_colour magenta 10 200x150+180+130 || fail "the test window is not on the screen ($last_mean)"
XSCREENSAVER_WINDOW=$saver_window start xscreensaver "$shared_saver" -root
saver=$last_pid
wait_colour hall 60 400x300+80+60 ||
  fail "no hall in the xscreensaver window (mean $last_mean); $(cat "$work/xscreensaver.err")"
screenshot xscreensaver-window
[ -z "$(viewer_windows)" ] || fail "the screen saver opened a window of its own"
# shellcheck disable=SC2046
[ "$(colour_class $(screen_mean 300x200+600+500))" = black ] || fail "it drew outside its window"
terminate "$saver" xscreensaver

# The preview: "-window-id N", here a window narrower than 256 pixels.
preview_window=$(open_window preview-window 200x150+700+500) || fail "no preview window"
wait_colour magenta 10 100x80+750+530 || fail "the preview window is not on the screen ($last_mean)"
start preview "$shared_saver" -window-id "$preview_window"
preview=$last_pid
wait_colour hall 60 160x120+720+515 ||
  fail "no hall in the preview window (mean $last_mean); $(cat "$work/preview.err")"
screenshot preview-window
[ -z "$(viewer_windows)" ] || fail "the preview opened a window of its own"
terminate "$preview" preview
pass
