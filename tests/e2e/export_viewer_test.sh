#!/usr/bin/env bash
# F11 in the authoring viewer turns the panorama on screen into a self-contained viewer next
# to it: the program image with a Package of the five files of the program's folder and the
# panorama. That one file, moved into an empty folder and started there, shows the hall. A
# panorama named with a folder part ("trip/360_Hall.360") is exported next to itself too, and
# the viewer goes on to the next panorama of that folder.
source "$(dirname "$0")/lib.sh"
own_instance_scope
start_xvfb 1024x768
isolate_home
copy_demo
cd "$demo_dir"

# The demo hall, as a user opens it from its folder.
start author "$app_dir/zelvo" 360_Hall.360
author=$last_pid
win=$(wait_window 30) || fail "no window, $(process_state "$author"); $(cat "$work/author.err")"
wait_colour hall 60 || fail "the authoring viewer does not show the hall (mean $last_mean)"
screenshot authoring-viewer

# F11 writes 360_Hall.exe next to the panorama; it appears under its name only when whole.
# While the panorama still loads, F11 does nothing: pressed again, as a user would.
for ((i = 0; i < 20; i++)); do
  xdotool key --window "$win" F11
  wait_file "$demo_dir/360_Hall.exe" 3 && break
done
[ -e "$demo_dir/360_Hall.exe" ] || fail "F11 wrote no 360_Hall.exe; $(cat "$work/author.err")"
# The export goes on to the next panorama; the viewer still closes as ever.
"$ZELVO_TEST_BIN_DIR/x-close-window" "$win"
wait_exit "$author" 30
[ "$exit_status" = 0 ] || fail "the authoring viewer ended with $exit_status: $(cat "$work/author.err")"
[ ! -s "$work/author.err" ] || fail "the export said: $(cat "$work/author.err")"
viewer="$demo_dir/360_Hall.exe"
[ "$(stat -c %a "$viewer")" = 755 ] || fail "the viewer has mode $(stat -c %a "$viewer")"

# Its Package: the five files of the program's folder, then the panorama, byte for byte.
info=$("$TOOL" info --json "$viewer") || fail "zelvo-tool info: $info"
grep -q '"kind": "viewer"' <<<"$info" || fail "not a viewer: $info"
names=$(grep -o '{"name": "[^"]*", "size": [0-9]*' <<<"$info" | sed 's/{"name": "\([^"]*\)", "size": \([0-9]*\)/\1 \2/')
expected=""
for f in ui_mask.jpg ui.jpg ui_keyboard_mask.jpg ui_keyboard.jpg 360.pan; do
  expected+="$f $(stat -c %s "$app_dir/$f")"$'\n'
done
expected+="360_Hall.360 $(stat -c %s "$demo_dir/360_Hall.360")"
[ "$names" = "$expected" ] || fail "the Package holds"$'\n'"$names"$'\n'"instead of"$'\n'"$expected"
length=$(stat -c %s "$app_dir/zelvo")
grep -q "\"imageLength\": $length," <<<"$info" || fail "the image is not the program's: $info"
# The image is zelvo's own, but for the marker digits, which now give its length.
marker=$(grep -o '"markerOffset": [0-9]*' <<<"$info" | grep -o '[0-9]*$')
grep -q "\"markerDigits\": \"$(printf %08d "$length")\"" <<<"$info" || fail "marker digits: $info"
differing=$(cmp -l <(head -c "$length" "$viewer") "$app_dir/zelvo" | awk '{print $1}' || true)
for at in $differing; do
  ((at > marker + 8 && at <= marker + 16)) || fail "the image differs from zelvo at byte $at"
done
tail -c "$(stat -c %s "$demo_dir/360_Hall.360")" "$viewer" | cmp -s - "$demo_dir/360_Hall.360" ||
  fail "the viewer does not end with the panorama"

# Alone in an empty folder, nothing else there: the viewer shows the hall from its Package.
alone="$work/alone"
mkdir "$alone"
mv "$viewer" "$alone/"
cd "$alone"
start alone "$alone/360_Hall.exe"
lone=$last_pid
win=$(wait_window 30) || fail "the exported viewer shows no window, $(process_state "$lone"); $(cat "$work/alone.err")"
[ "$(window_title "$win")" = "$TITLE" ] || fail "its title is \"$(window_title "$win")\""
if ! wait_colour hall 60; then
  screenshot exported-viewer
  fail "the exported viewer does not show the hall (mean $last_mean); $(cat "$work/alone.err")"
fi
screenshot exported-viewer
# Below the horizon, in the middle of the screen: the hall's brown floor.
read -r r g b <<<"$(screen_mean 200x100+412+560)"
[ "$(colour_class "$r" "$g" "$b")" = hall ] || fail "the floor is $r $g $b, not the hall's brown"
[ "$(ls -A "$alone")" = 360_Hall.exe ] || fail "the viewer wrote next to itself: $(ls -A "$alone")"
"$ZELVO_TEST_BIN_DIR/x-close-window" "$win"
wait_exit "$lone" 30
[ "$exit_status" = 0 ] || fail "the exported viewer ended with $exit_status"
[ ! -s "$work/alone.err" ] || fail "the exported viewer said: $(cat "$work/alone.err")"

# Named from the folder above, with a relative path: F11 writes trip/360_Hall.exe and the viewer
# moves on to the garden, the next panorama of trip/ (the export makes trip/ the current
# folder; the hall's name then must not go on pointing at trip/trip/).
mkdir "$work/trip"
cp "$demo_dir/360_Hall.360" "$demo_dir/360_Garden.360" "$work/trip/"
cd "$work"
start trip "$app_dir/zelvo" trip/360_Hall.360
trip=$last_pid
win=$(wait_window 30) || fail "no window for trip/360_Hall.360; $(cat "$work/trip.err")"
wait_colour hall 60 || fail "trip/360_Hall.360 does not show the hall (mean $last_mean)"
export_with_f11 "$win" "$work/trip/360_Hall.exe" ||
  fail "F11 on trip/360_Hall.360 wrote no trip/360_Hall.exe; $(cat "$work/trip.err")"
if ! wait_colour garden 60; then
  screenshot trip-after-export
  fail "after the export of trip/360_Hall.360 the garden does not follow (mean $last_mean)"
fi
"$ZELVO_TEST_BIN_DIR/x-close-window" "$win"
wait_exit "$trip" 30
[ "$exit_status" = 0 ] || fail "the viewer of trip/ ended with $exit_status"
[ ! -s "$work/trip.err" ] || fail "the viewer of trip/ said: $(cat "$work/trip.err")"
pass
