#!/usr/bin/env bash
# F5 in the authoring viewer installs the panorama on screen as the screen saver: its own
# screen saver, the shared screen saver and shared viewer in the system directory, the
# settings that name the shared screen saver, the desktop launcher and the xscreensaver
# entry (once, however often it is installed); then the desktop's screen-saver settings
# program takes the viewer's place in the same process.
source "$(dirname "$0")/lib.sh"
own_instance_scope
start_xvfb 1024x768
isolate_home
copy_demo
cd "$work"

# xscreensaver in use, with a program of its own selected.
cat >"$home/.xscreensaver" <<'EOF'
# XScreenSaver Preferences File
timeout:	0:10:00
mode:		random
selected:	0
programs:								      \
				maze -root				    \n\
  GL: 				glmatrix -root				    \n\

pointerHysteresis:	10
EOF

saver=$'360x180\xc2\xb0 Hall.scr'
shared_saver="$TITLE.scr"
shared_viewer="$TITLE.exe"
launcher="$desktop_dir/$TITLE.desktop"
entry="'$system_dir/$shared_saver' -root"

# Presses F5 in the viewer of the demo hall; the settings program takes over its process.
press_f5_on_hall() {
  make_settings_program
  cd "$demo_dir"
  start viewer "$app_dir/zelvo" 360_Hall.360
  viewer=$last_pid
  cd "$work"
  win=$(wait_window 30) || fail "no window, $(process_state "$viewer"); $(cat "$work/viewer.err")"
  wait_colour hall 60 || fail "the viewer does not show the hall (mean $last_mean)"
  xdotool key --window "$win" F5
  wait_file "$settings_marker" 60 || fail "F5 started no settings program; $(cat "$work/viewer.err")"
  # The same process, now running the settings program, with no argument.
  [ "$(cat "$settings_marker")" = "$viewer " ] ||
    fail "the settings program ran as '$(cat "$settings_marker")', not in process $viewer"
  tr '\0' '\n' <"/proc/$viewer/cmdline" | grep -qxF "$settings_program" ||
    fail "process $viewer runs $(tr '\0' ' ' <"/proc/$viewer/cmdline")"
  [ "$(readlink "/proc/$viewer/exe")" != "$app_dir/zelvo" ] || fail "process $viewer is still zelvo"
  # Its window goes with the viewer's display connection, which the exec closed.
  for ((i = 0; i < 50; i++)); do [ -z "$(viewer_windows)" ] && break; sleep 0.1; done
  [ -z "$(viewer_windows)" ] || fail "the viewer's window stayed on the screen"
  touch "$settings_release"
  wait_exit "$viewer" 30
  [ "$exit_status" = 0 ] || fail "the settings program ended with $exit_status"
}

press_f5_on_hall

# The exported viewer, its screen saver named after the panorama, and the shared copies
# without the panorama; all of them programs.
[ -f "$demo_dir/360_Hall.exe" ] || fail "F5 exported no 360_Hall.exe"
cmp -s "$demo_dir/360_Hall.exe" "$system_dir/$saver" ||
  fail "$saver is not a copy of the viewer: $(ls -A "$system_dir")"
for f in "$saver" "$shared_saver" "$shared_viewer"; do
  [ "$(stat -c %a "$system_dir/$f")" = 755 ] || fail "$f has mode $(stat -c %a "$system_dir/$f")"
done
cmp -s "$system_dir/$shared_saver" "$system_dir/$shared_viewer" ||
  fail "the shared screen saver and the shared viewer differ"
info=$("$TOOL" info --json "$system_dir/$shared_saver") || fail "info: $info"
names=$(grep -o '{"name": "[^"]*"' <<<"$info" | cut -d'"' -f4 | tr '\n' ' ')
[ "$names" = "ui_mask.jpg ui.jpg ui_keyboard_mask.jpg ui_keyboard.jpg 360.pan " ] ||
  fail "the shared screen saver holds: $names"
[ "$(ls -A "$system_dir" | LC_ALL=C sort | tr '\n' '|')" = "$saver|$shared_viewer|$shared_saver|" ] ||
  fail "the system directory holds: $(ls -A "$system_dir")"

# System.ini and registry.ini name the shared screen saver.
ini() { sed 's/\r$//' "$settings_dir/$1"; }
ini System.ini | grep -qx '\[boot\]' || fail "System.ini: $(ini System.ini)"
ini System.ini | grep -qxF "SCRNSAVE.EXE=$system_dir/$shared_saver" || fail "System.ini: $(ini System.ini)"
section=$(ini registry.ini | sed -n '/^\[Control Panel\\Desktop\]$/,/^\[/p')
grep -qxF "SCRNSAVE.EXE=$system_dir/$shared_saver" <<<"$section" || fail "registry.ini: $(ini registry.ini)"
grep -qx "ScreenSaveActive=1" <<<"$section" || fail "registry.ini: $(ini registry.ini)"
! grep -q Policies "$settings_dir/registry.ini" || fail "a policy section appeared: $(ini registry.ini)"

# The launcher opens the shared viewer in the system directory.
[ "$(stat -c %a "$launcher")" = 755 ] || fail "the launcher: $(ls -A "$desktop_dir")"
grep -qx '\[Desktop Entry\]' "$launcher" || fail "launcher: $(cat "$launcher")"
grep -qxF "Exec=\"$system_dir/$shared_viewer\"" "$launcher" || fail "launcher: $(cat "$launcher")"
grep -qxF "Path=$system_dir" "$launcher" || fail "launcher: $(cat "$launcher")"

# xscreensaver runs the shared screen saver full screen, selected, its own programs kept.
check_xscreensaver() {
  local file="$home/.xscreensaver" count
  count=$(grep -cF "$entry" "$file" || true)
  [ "$count" = 1 ] || fail "$entry is in ~/.xscreensaver $count times: $(cat "$file")"
  grep -q 'maze -root' "$file" && grep -q 'glmatrix -root' "$file" || fail "programs lost: $(cat "$file")"
  grep -qx 'selected:[[:space:]]*2' "$file" || fail "not selected: $(cat "$file")"
  grep -qx 'mode:[[:space:]]*one' "$file" || fail "mode: $(cat "$file")"
  grep -qx 'pointerHysteresis:	10' "$file" || fail "other settings changed: $(cat "$file")"
}
check_xscreensaver
# Kept for a look after the run.
cp "$home/.xscreensaver" "$settings_dir/System.ini" "$settings_dir/registry.ini" "$launcher" "$out_dir/"
cp "$home/.xscreensaver" "$work/xscreensaver.first"
cp "$launcher" "$work/launcher.first"

# A second installation of the same panorama writes the same again and adds no entry.
press_f5_on_hall
check_xscreensaver
cmp -s "$home/.xscreensaver" "$work/xscreensaver.first" || fail "~/.xscreensaver changed"
cmp -s "$launcher" "$work/launcher.first" || fail "the launcher changed"
cmp -s "$demo_dir/360_Hall.exe" "$system_dir/$saver" || fail "the second copy differs"
pass
