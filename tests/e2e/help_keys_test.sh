#!/usr/bin/env bash
# The help page and the diagnostics text with real keys: F1 shows the help page over the
# veiled panorama and Escape closes it; F2 does nothing until the unlock code has been typed
# on the digit row (the numeric pad, or a key between the digits, does not unlock), and then
# shows the diagnostics text in black on the veil.
source "$(dirname "$0")/lib.sh"
own_instance_scope
start_xvfb 1280x1024
copy_tour "$work/tour"
cd "$work/tour"

# The help page is the upper 760 rows of the 1024 x 1024 keyboard picture, drawn unscaled and
# centred at (128, 132): a dark blue-grey panel with light text, the veil around it.
help_shown() {
  region_is "$1" 300 300 680 400 'b >= r && r < 100' &&
    region_is "$1" 0 300 100 400 'r >= 127 && g >= 127 && b >= 127' &&
    region_is "$1" 1180 300 100 400 'r >= 127 && g >= 127 && b >= 127'
}
# The Hall as it is, without page, veil or text.
hall_alone() { is_hall_screen "$1" && region_is "$1" 300 300 680 400 'r > b + 20'; }
# The diagnostics text: black text at (22, 22) (the panorama's name), none between the
# program's path at y 40 and the coordinates at y 80, the key definitions from y 160, and the
# "+" at the centre, right / 2 - 7 + 2 and bottom / 2 - 11 + 2; the veil elsewhere.
diagnostics_shown() {
  region_is "$1" 700 700 580 250 'r >= 127 && g >= 127 && b >= 127' &&
    (($(dark_pixels "$1" 20 20 300 18) >= 80)) &&
    (($(dark_pixels "$1" 20 60 580 20) == 0)) &&
    (($(dark_pixels "$1" 20 160 580 500) >= 3000)) &&
    (($(dark_pixels "$1" 630 498 16 20) >= 5))
}

start viewer ./zelvo 360_Hall.360
viewer=$last_pid
wait_window 20 >/dev/null || fail_program "$viewer" viewer "no window"
start_holding_view
expect_screen 30 1-hall hall_alone "the Hall is not shown"

xdotool key F1
expect_screen 10 2-help help_shown "F1 did not show the help page"
xdotool key Escape
expect_screen 10 3-help-closed hall_alone "Escape did not close the help page"
wait_exit "$viewer" 0
[ "$exit_status" = running ] || fail "Escape over the help page ended the viewer ($exit_status)"

# F2 is an expert key: without the code, with the code typed on the pad, or with a Shift or a
# comma between its digits, it does nothing. A second later the Hall is still alone.
for keys in "F2" "KP_3 KP_9 KP_4 KP_7 F2" "3 9 Shift_L 4 7 F2" "3 9 comma 4 7 F2"; do
  # shellcheck disable=SC2086
  xdotool key $keys
  sleep 1
  name="4-locked-${keys// /-}"
  expect_screen 0 "$name" hall_alone "\"$keys\" changed the screen; see $name.png"
done

xdotool key 3 9 4 7 F2
expect_screen 10 5-diagnostics diagnostics_shown "3947 and F2 did not show the diagnostics"
xdotool key F2
expect_screen 10 6-diagnostics-off hall_alone "F2 did not hide the diagnostics again"

stop_holding_view
xdotool key Escape
wait_exit "$viewer" 10
[ "$exit_status" = 0 ] || fail "Escape: status $exit_status"
pass
