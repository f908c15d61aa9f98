#!/usr/bin/env bash
# Letter keys follow the active keyboard layout, as the help page names them. On AZERTY the key
# labelled A lies where QWERTY has Q: pressed, it starts the automatic rotation; the key
# labelled Q, where QWERTY has A, does nothing.
source "$(dirname "$0")/lib.sh"
own_instance_scope
start_xvfb 1280x1024
setxkbmap -display "$DISPLAY" fr || fail "setxkbmap could not set the French layout"
copy_tour "$work/tour"
cd "$work/tour"

start viewer ./zelvo 360_Hall.360
viewer=$last_pid
wait_window 20 >/dev/null || fail_program "$viewer" viewer "no window"
hold_view
expect_screen 30 1-hall is_hall_screen "the Hall is not shown"

# Prints how far the middle of the screen moves (in quarter-scale pixels) within a second after
# key $1, pressed right after a mouse move (the idle rotation is 5 s away): where the centre of
# the first screenshot lies in the second.
moved_after() {
  hold_view
  sleep 0.3
  xdotool key "$1"
  sleep 0.5
  import -display "$DISPLAY" -window root -crop 800x400+240+300 +repage "$out_dir/$1-before.png"
  sleep 1
  import -display "$DISPLAY" -window root -crop 800x400+240+300 +repage "$out_dir/$1-after.png"
  convert "$out_dir/$1-before.png" -scale 25% -crop 100x50+50+25 +repage "$work/$1-centre.png"
  convert "$out_dir/$1-after.png" -scale 25% "$work/$1-after.png"
  # compare's status says only whether the pictures differ.
  { compare -metric RMSE -subimage-search "$work/$1-after.png" "$work/$1-centre.png" null: 2>&1 || true; } |
    sed -n 's/.* @ \([0-9]*\),\([0-9]*\).*/\1 \2/p' | awk '{ dx = $1 - 50; dy = $2 - 25
      print (dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy) }'
}

# A few pixels of drift is the pointer's own last move, seen late on a busy machine; the
# rotation moves the view by far more.
still=$(moved_after q)
[ -n "$still" ] && ((still <= 3)) || fail "the key labelled Q on AZERTY turned the view (moved by ${still:-?})"
turning=$(moved_after a)
[ -n "$turning" ] && ((turning >= 10)) ||
  fail "the key labelled A on AZERTY did not start the rotation (moved by ${turning:-?})"

hold_view
xdotool key Escape
wait_exit "$viewer" 10
[ "$exit_status" = 0 ] || fail "Escape: status $exit_status"
echo "the view moved by $still after Q and by $turning after A (quarter-scale pixels)"
pass
