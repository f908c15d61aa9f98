#!/usr/bin/env bash
# A screen saver ends on the user's input with status 0, driven with real input: a key (a
# letter, a punctuation key), a left click, a wheel turn, or a mouse move to a new place after
# the window's first mouse-move message; right and middle clicks leave it running.
source "$(dirname "$0")/lib.sh"
own_instance_scope
start_xvfb 1280x1024
cd "$work"

# A viewer of the Hall made as a user makes one, copied under a screen-saver name.
"$TOOL" export "$ZELVO_BIN_DIR/demo/360_Hall.360" -o "$work/hall.exe" >/dev/null ||
  fail "export of the Hall"
cp "$work/hall.exe" "$work/Hall.scr"

# The Hall's warm browns fill the screen (the empty viewer's light grey has none).
hall_shown() { region_is "$1" 0 0 1280 1024 'r > b + 25 && r < 200'; }

# Starts the screen saver and waits until it shows the Hall; its pid is in $saver. The pointer
# rests where the X server put it: at the centre of the screen, since the server resets when
# its last client leaves.
start_saver() {
  [ "$(xdotool getmouselocation --shell | grep -E '^[XY]=' | tr '\n' ' ')" != "X=0 Y=0 " ] ||
    fail "the pointer rests at 0, 0, the place the screen saver records first"
  start "$1" "$work/Hall.scr" /s
  saver=$last_pid
  wait_window 20 >/dev/null || fail_program "$saver" "$1" "$1: no window"
  wait_screen 30 "$1" hall_shown || fail_program "$saver" "$1" "$1: the Hall is not shown"
}

# Fails unless the screen saver is still running a second after the input $2.
expect_running() {
  sleep 1
  wait_exit "$saver" 0
  [ "$exit_status" = running ] || fail "$1: $2 ended the screen saver (status $exit_status)"
}

# Fails unless the screen saver ends with 0 within 10 seconds.
expect_end() {
  wait_exit "$saver" 10
  [ "$exit_status" = 0 ] || fail "$1: status $exit_status after $2"
}

# The window appears under the resting pointer: its first mouse-move message carries a new
# place (the centre, against the 0, 0 recorded at the start) and still does not end it; the
# next move to a new place does.
start_saver saver-mouse
expect_running saver-mouse "the first mouse-move message"
xdotool mousemove 500 400
expect_end saver-mouse "a mouse move to a new place"

for key in x comma; do
  start_saver "saver-key-$key"
  xdotool key "$key"
  expect_end "saver-key-$key" "the key $key"
done

start_saver saver-click
xdotool click 3
expect_running saver-click "a right click"
xdotool click 2
expect_running saver-click "a middle click"
xdotool click 1
expect_end saver-click "a left click"

start_saver saver-wheel
xdotool click 4
expect_end saver-wheel "a wheel turn"
pass
