#!/usr/bin/env bash
# Zelvo installed (into a temporary DESTDIR) and started as a desktop starts it: in an empty
# home with no argument it shows the demo tour, as the entry's "Demo tour" action does; with a
# panorama in a folder of ~/Pictures it opens the thumbnails of the pictures and Enter shows
# that panorama; F11 on a panorama in a folder the user cannot write (another user's, made
# read-only) writes the viewer into ~/Pictures/Zelvo, says so on screen and goes on; the
# installed zelvo-tool export finds the viewer where bin/zelvo leads, and a command's --help
# answers.
source "$(dirname "$0")/lib.sh"
own_instance_scope
install_staged
demo="$prefix/share/zelvo/demo"

# The installed tool: its viewer and the five files come from lib/zelvo/, through the link.
mkdir "$work/pano"
cp "$demo/360_Garden.360" "$work/pano/Garden.360"
target=$("$prefix/bin/zelvo-tool" export "$work/pano/Garden.360" 2>"$work/export.err") ||
  fail "the installed zelvo-tool export: $(cat "$work/export.err")"
[ "$target" = "$work/pano/Garden.exe" ] || fail "the installed tool exported to '$target'"
info=$("$prefix/bin/zelvo-tool" info "$target")
for entry in "0: ui_mask.jpg" "4: 360.pan" "5: Garden.360"; do
  grep -q "entry $entry," <<<"$info" || fail "the installed tool's viewer has no entry $entry: $info"
done
grep -q "image $(stat -c %s "$prefix/lib/zelvo/zelvo") bytes" <<<"$info" ||
  fail "the installed tool's viewer is not made of the installed viewer: $info"
for command in info export pack; do
  out=$("$prefix/bin/zelvo-tool" "$command" --help) || fail "zelvo-tool $command --help failed: $out"
  grep -q "zelvo-tool $command " <<<"$out" || fail "zelvo-tool $command --help: $out"
done

start_xvfb 1280x1024
# An empty home, the current folder as the desktop starts programs.
home="$work/home"
mkdir -p "$home"
export HOME="$home" ZELVO_SYSTEM_DIR="$work/system"
unset XDG_CONFIG_HOME XDG_DATA_HOME
cd "$home"

# Nothing to show here and no pictures: the installed demo tour (not the blank grey).
show_hall no-argument "$prefix/bin/zelvo"
close_viewer

# The entry's "Demo tour" action, its Exec line run as the desktop runs it, from the home.
exec_line=$(sed -n '/^\[Desktop Action demo-tour\]/,/^\[/s/^Exec=//p' \
  "$prefix/share/applications/org.zelvo.Zelvo.desktop")
[ -n "$exec_line" ] || fail "the desktop entry has no Demo tour action"
# shellcheck disable=SC2086
PATH="$prefix/bin:$PATH" show_hall demo-action $exec_line
close_viewer

# A panorama in a folder of the pictures: the thumbnails of the pictures open, Enter shows it.
mkdir -p "$home/Pictures/Trip"
cp "$demo/360_Garden.360" "$home/Pictures/Trip/Garden.360"
start pictures "$prefix/bin/zelvo"
viewer=$last_pid
win=$(wait_window 30) || fail_program "$viewer" pictures "no window for the pictures"
# The one thumbnail (160 x 120 in the grid's first place, at 71, 130): the garden's sky and
# lawn, the background around it.
thumbnail_shown() {
  region_is "$1" 170 160 50 20 'b > r + 40' && region_is "$1" 75 200 150 30 'g > r + 20 && g > b + 20' &&
    region_is "$1" 400 300 800 700 'r > 215 && g > 215 && b > 215'
}
wait_screen 30 pictures-chooser thumbnail_shown ||
  fail_program "$viewer" pictures "the pictures' thumbnails do not show the garden"
xdotool key --window "$win" Return
wait_screen 30 pictures-garden is_garden_screen ||
  fail_program "$viewer" pictures "Enter did not show the panorama of ~/Pictures/Trip"
close_viewer
rm -r "$home/Pictures/Trip"

# F11 on a panorama in a folder of another user that cannot be written: the viewer goes into
# ~/Pictures/Zelvo, the screen says so and the viewer goes on. Root may write anywhere, so the
# viewer runs as an unprivileged user there, as such a user would meet the folder.
shelf="$work/shelf"
mkdir "$shelf"
cp "$demo"/{360_Hall.360,360_Garden.360,360.pan} "$shelf/"
chmod a-w "$shelf"
chmod a+rx "$work"
run_as=()
if [ "$(id -u)" = 0 ]; then
  user_home="$work/user"
  mkdir -p "$user_home"
  chown 65534:65534 "$user_home"
  run_as=(setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$user_home")
else
  user_home="$home"
fi
cd "$shelf"
show_hall read-only "${run_as[@]}" "$prefix/bin/zelvo" 360_Hall.360
saved="$user_home/Pictures/Zelvo/360_Hall.exe"
export_with_f11 "$win" "$saved" || fail_program "$viewer" read-only "F11 wrote no viewer into ~/Pictures/Zelvo"
grep -q "viewer saved as $saved ($shelf cannot be written)" "$work/read-only.err" ||
  fail "the viewer did not say where the export went: $(cat "$work/read-only.err")"
# The words over the panorama that follows (the garden), across the middle of the screen where
# the lawn meets the sky, left of the garden's door.
says_where() { is_garden_screen "$1" && [ "$(dark_pixels "$1" 0 498 200 36)" -gt 150 ]; }
wait_screen 30 read-only-notice says_where || fail_program "$viewer" read-only "no words on screen about the export"
[ "$(ls -A "$shelf" | wc -l)" = 3 ] || fail "the read-only folder changed: $(ls -A "$shelf")"
"$TOOL" info "$saved" | grep -q "6 entries" || fail "the saved viewer holds no panorama"
close_viewer
cd "$work"
pass
