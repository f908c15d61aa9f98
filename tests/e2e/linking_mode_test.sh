#!/usr/bin/env bash
# Links made in the viewer: in a folder with the Hall and the Garden and no link file, key L,
# a click at the centre, Enter on the chooser's first other panorama (the Garden), Enter once
# the Garden shows: the folder's 360.pan gets a Hall -> Garden record whose way out is the
# Hall's start view, and a walk outside linking mode uses the new link at once.
source "$(dirname "$0")/lib.sh"
own_instance_scope
start_xvfb 1280x1024
wait_hook=hold_view
mkdir -p "$work/tour"
cp "$ZELVO_BIN_DIR"/demo/{360_Hall.360,360_Garden.360} "$work/tour/"
cd "$work/tour"

start viewer "$ZELVO" 360_Hall.360
viewer=$last_pid
wait_window 30 >/dev/null || fail_program "$viewer" viewer "no window"
expect_screen 60 1-hall is_hall_screen "the Hall is not shown"
xdotool key l
hold_view
xdotool click 1
# The chooser opens over the Hall with the Garden selected.
xdotool key Return
expect_screen 60 2-garden is_garden_screen "Enter in the chooser did not show the Garden"
xdotool key Return
wait_file 360.pan 10 || fail_program "$viewer" viewer "no 360.pan was written"
cat 360.pan >"$out_dir/360.pan"
"$TOOL" link list 360.pan >"$work/list.txt" || fail "the written file does not list"
awk -F'\t' '$1 == "Hall" && $5 == "Garden" {
       found = 1
       if ($2 < -3 || $2 > 3 || $3 < -3 || $3 > 3) bad = 1 }
     END { exit !(found && !bad) }' "$work/list.txt" ||
  fail "no Hall -> Garden record at the Hall's start view: $(cat 360.pan)"

# Escape ends linking; back in the Hall by Enter (the next panorama of the folder), a click
# walks by the new link.
xdotool key Escape Return
expect_screen 60 3-hall-again is_hall_screen "Enter did not show the Hall again"
hold_view
xdotool click 1
expect_screen 60 4-walked is_garden_screen "a click did not walk by the new link"
xdotool key Escape
wait_exit "$viewer" 10
[ "$exit_status" = 0 ] || fail "Escape: status $exit_status"
pass
