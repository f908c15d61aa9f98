#!/usr/bin/env bash
# The thumbnail chooser with real keys: F9 lays the thumbnails of the folder over the veiled
# panorama with a black frame around the panorama on screen, Escape closes the grid, Left
# moves the frame and Enter opens the chosen panorama.
source "$(dirname "$0")/lib.sh"
own_instance_scope
start_xvfb 1280x1024
copy_tour "$work/tour"
cd "$work/tour"

# The grid on 1280 x 1024, from the size tw x th of the tour's thumbnails (160 x 120 make 7
# columns from x 72, a cell every 164 pixels): columns (1280 - 4) / (tw + 4), left edge
# (1280 + 4 + 8 - columns (tw + 4)) / 2, the first row one cell height down at y th + 8. Each
# picture shows (tw - 8) x (th - 8) pixels; the frame of the selected cell lies 4 pixels
# around it. The folder lists 360_Garden.360 (cell 0) before 360_Hall.360 (cell 1).
read -r tw th < <("$TOOL" info 360_Hall.360 --json |
  sed -n 's/.*"thumbnail": {"width": \([0-9]*\), "height": \([0-9]*\).*/\1 \2/p') || true
[ -n "${th:-}" ] || fail "zelvo-tool info names no thumbnail size"
columns=$(((1280 - 4) / (tw + 4)))
left=$(((1280 + 4 + 8 - columns * (tw + 4)) / 2))
top=$((th + 8))
cell_x() { echo $((left + (tw + 4) * $1)); }
# The left side of cell $2's frame, in screenshot $1: black around the selected cell, the veil
# around the others.
frame_is_dark() {
  region_is "$1" $(($(cell_x "$2") - 4)) $((top + 4)) 4 $((th - 16)) 'r < 40 && g < 40 && b < 40'
}
frame_is_veil() {
  region_is "$1" $(($(cell_x "$2") - 4)) $((top + 4)) 4 $((th - 16)) 'r > 110 && g > 110 && b > 110'
}

# Both thumbnails: the Garden's sky in the top quarter and ground in the bottom quarter of cell
# 0, the Hall's browns in the bottom quarter of cell 1, and the veil (0x7F plus half the
# panorama) far from the grid.
grid_shows_both() {
  local w=$((tw - 8)) q=$(((th - 8) / 4)) bottom=$((top + th - 8 - (th - 8) / 4))
  region_is "$1" "$(cell_x 0)" "$top" "$w" "$q" 'b > r + 40' &&
    region_is "$1" "$(cell_x 0)" "$bottom" "$w" "$q" 'g > r + 25 && g > b + 25' &&
    region_is "$1" "$(cell_x 1)" "$bottom" "$w" "$q" 'r > g + 12 && g > b + 12' &&
    region_is "$1" 400 400 800 500 'r >= 127 && g >= 127 && b >= 127'
}
hall_selected() { grid_shows_both "$1" && frame_is_dark "$1" 1 && frame_is_veil "$1" 0; }
garden_selected() { grid_shows_both "$1" && frame_is_dark "$1" 0 && frame_is_veil "$1" 1; }
# The panorama without veil or grid.
hall_unveiled() { is_hall_screen "$1" && region_is "$1" "$(cell_x 1)" "$top" 100 100 'r < 150'; }

start viewer ./zelvo 360_Hall.360
viewer=$last_pid
wait_window 20 >/dev/null || fail_program "$viewer" viewer "no window"
start_holding_view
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

stop_holding_view
xdotool key Escape
wait_exit "$viewer" 10
[ "$exit_status" = 0 ] || fail "Escape: status $exit_status"
pass
