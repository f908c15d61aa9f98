#!/usr/bin/env bash
# A tour opened the way a desktop opens files: the viewer is started from another folder on the
# tour's link file or on one of its panoramas, and works in the tour's folder: the Hall shows and
# a click walks by the tour's own link file. The tour lies under a folder path longer than 259
# bytes, as deep folders of users do; `zelvo-tool render` opens a panorama there too.
source "$(dirname "$0")/lib.sh"
own_instance_scope
start_xvfb 1280x1024
wait_hook=hold_view

long="$work"
for i in 1 2 3 4 5 6 7 8 9 10; do long+="/a folder with a long name, number $i"; done
tour="$long/T"
mkdir -p "$tour" "$work/elsewhere"
cp "$ZELVO_BIN_DIR"/demo/{360_Hall.360,360_Garden.360,360.pan} "$tour/"
[ "${#tour}" -gt 259 ] || fail "the tour's path is only ${#tour} bytes"
cd "$work/elsewhere"

# Shows the Hall from the argument $2, then a click towards the Hall's door (35.5, -4 at the
# start view, see walkthrough_test.sh) walks to the Garden.
walk_from() {
  local name=$1 argument=$2
  start "$name" "$ZELVO" "$argument"
  viewer=$last_pid
  wait_window 30 >/dev/null || fail_program "$viewer" "$name" "$name: no window"
  wait_screen 60 "$name-hall" is_hall_screen || fail_program "$viewer" "$name" "$name: no Hall"
  hold_view
  xdotool mousemove 1181 573 click 1
  wait_screen 60 "$name-garden" is_garden_screen ||
    fail_program "$viewer" "$name" "$name: the click did not walk to the Garden"
  xdotool key Escape
  wait_exit "$viewer" 10
  [ "$exit_status" = 0 ] || fail "$name: Escape gave status $exit_status"
}

walk_from link-file "$tour/360.pan"
# The same tour by a relative path from the other folder, on one of its panoramas.
walk_from panorama "../${tour#"$work/"}/360_Hall.360"

# A file whose folder cannot be entered is refused with the reason, on standard error and on
# the screen, instead of opening the chooser of the folder the viewer started in.
cp "$tour/360_Hall.360" .
start refused "$ZELVO" "$work/no such folder/360_Hall.360"
viewer=$last_pid
wait_window 30 >/dev/null || fail_program "$viewer" refused "no window"
reason="the folder $work/no such folder cannot be entered (No such file or directory)"
for ((i = 0; i < 100; i++)); do grep -qF "$reason" "$work/refused.err" && break; sleep 0.1; done
grep -qF "$reason" "$work/refused.err" || fail "no reason given: $(cat "$work/refused.err")"
# The reason over the grey background: dark text on light grey, no Hall and no thumbnails.
text_shown() { region_is "$1" 0 0 1280 1024 'r > 200 && g > 200 && b > 200' &&
  (($(dark_pixels "$1" 20 490 1000 60) >= 200)); }
wait_screen 30 refused text_shown || fail_program "$viewer" refused "the reason is not on the screen"
xdotool key Escape Escape
wait_exit "$viewer" 10
[ "$exit_status" = 0 ] || fail "refused: Escape gave status $exit_status"

# The tool renders the panorama under the long path, and its picture is the Hall's.
"$TOOL" render "$tour/360_Hall.360" -o hall.png --size 320x256 2>"$work/render.err" ||
  fail "render: $(cat "$work/render.err")"
region_is hall.png 0 160 320 96 'r > g + 12 && g > b + 12' || fail "render did not draw the Hall"
pass
