#!/usr/bin/env bash
# The thumbnail chooser with real keys: F9 lays the thumbnails of the folder over the veiled
# panorama with a black frame around the panorama on screen, Escape closes the grid, Left
# moves the frame and Enter opens the chosen panorama.
source "$(dirname "$0")/lib.sh"
own_instance_scope
start_xvfb 1280x1024
copy_tour "$work/tour"
cd "$work/tour"
wait_hook=hold_view

# The grid on 1280 x 1024 with the tour's 160 x 120 thumbnails: 7 columns, left edge
# (1280 + 4 + 8 - 7 x 164) / 2 = 72, a cell every 164 pixels, the first row one cell height
# down at y 128. Each picture shows 152 x 112 pixels; the frame of the selected cell lies 4
# pixels around it. The folder lists 360_Garden.360 (cell 0) before 360_Hall.360 (cell 1).
cell_x() { echo $((72 + 164 * $1)); }
# The left side of cell $2's frame, in screenshot $1: black around the selected cell, the veil
# around the others.
frame_is_dark() {
  region_is "$1" $(($(cell_x "$2") - 4)) 132 4 100 'r < 40 && g < 40 && b < 40'
}
frame_is_veil() {
  region_is "$1" $(($(cell_x "$2") - 4)) 132 4 100 'r > 110 && g > 110 && b > 110'
}

# Both thumbnails: the Garden's sky and ground in cell 0, the Hall's browns in cell 1, and the
# veil (0x7F plus half the panorama) far from the grid.
grid_shows_both() {
  region_is "$1" "$(cell_x 0)" 132 152 30 'b > r + 40' &&
    region_is "$1" "$(cell_x 0)" 205 152 30 'g > r + 25 && g > b + 25' &&
    region_is "$1" "$(cell_x 1)" 200 152 35 'r > g + 12 && g > b + 12' &&
    region_is "$1" 400 400 800 500 'r >= 127 && g >= 127 && b >= 127'
}
hall_selected() { grid_shows_both "$1" && frame_is_dark "$1" 1 && frame_is_veil "$1" 0; }
garden_selected() { grid_shows_both "$1" && frame_is_dark "$1" 0 && frame_is_veil "$1" 1; }
# The panorama without veil or grid.
hall_unveiled() { is_hall_screen "$1" && region_is "$1" "$(cell_x 1)" 200 152 35 'r < 150'; }

start viewer ./zelvo 360_Hall.360
viewer=$last_pid
wait_window 20 >/dev/null || fail "no window; $(cat "$work/viewer.err")"
expect_screen 30 1-hall is_hall_screen "the Hall is not shown"

xdotool key F9
expect_screen 20 2-grid-hall-selected hall_selected "F9: no grid of both, the Hall framed"

# Escape with the grid shown closes only the grid; F9 brings it back, thumbnails kept.
xdotool key Escape
expect_screen 10 3-grid-closed hall_unveiled "Escape did not close the grid"
wait_exit "$viewer" 0
[ "$exit_status" = running ] || fail "Escape over the grid ended the viewer ($exit_status)"
xdotool key F9
expect_screen 10 4-grid-again hall_selected "F9 did not show the grid again"

# Right from the last cell stays; Left moves the frame to the Garden.
xdotool key Right Left
expect_screen 10 5-garden-selected garden_selected "Left did not select the Garden"

xdotool key Return
expect_screen 30 6-garden is_garden_screen "Enter did not open the Garden without the grid"

xdotool key Escape
wait_exit "$viewer" 10
[ "$exit_status" = 0 ] || fail "Escape: status $exit_status"
pass
