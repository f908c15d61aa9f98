#!/usr/bin/env bash
# Key A pressed while a walk's target still loads leaves the walk to run: the view turns, zooms
# and flashes, and arrives at the Garden's start view (yaw 160, away from its door back to the
# Hall), with the Garden's faces only. Taken as a plain reload, the load would leave the view
# where the click found it, facing the Garden's brown door.
source "$(dirname "$0")/lib.sh"
own_instance_scope
start_xvfb 1280x1024
copy_tour "$work/tour"
cd "$work/tour"
# The Garden's faces at 2048 pixels: its load lasts long enough for the key to arrive in it.
"$TOOL" unpack 360_Garden.360 "$work/faces" >/dev/null
for f in front right back left up down; do
  convert "$work/faces/$f.jpg" -resize 2048x2048 -quality 90 "$work/faces/$f.jpg"
done
"$TOOL" pack -o 360_Garden.360 "$work/faces"/{front,right,back,left,up,down}.jpg >/dev/null
wait_hook=hold_view

is_hall_start() {
  is_hall_screen "$1" && region_is "$1" 1160 520 60 100 'g > r + 25 && g > b + 15'
}
# The Garden at its start view: sky and ground, and ground where the door stands at yaw 0.
is_garden_start() {
  is_garden_screen "$1" && region_is "$1" 260 560 200 200 'g > r + 25 && g > b + 25'
}

start viewer ./zelvo 360_Hall.360
viewer=$last_pid
wait_window 20 >/dev/null || fail_program "$viewer" viewer "no window"
expect_screen 30 1-hall is_hall_start "the Hall is not shown at its start view"

# The click on the Hall's green door (see walkthrough_test.sh), and A at once after it.
hold_view
xdotool mousemove 1181 573 click 1 key a
expect_screen 30 2-garden is_garden_start "with A pressed during the walk, the Garden is not shown at its start view"
wait_exit "$viewer" 0
[ "$exit_status" = running ] || fail "the viewer ended during the walk ($exit_status)"
xdotool key Escape
wait_exit "$viewer" 10
[ "$exit_status" = 0 ] || fail "Escape: status $exit_status"
pass
