#!/usr/bin/env bash
# A viewer ends with its panorama, so the authoring viewer's chooser offers one as a panorama
# of its own, and the export then names the viewer as its target. F11, F5 and `zelvo-tool export` refuse to write the
# viewer over itself: "Unable to write", the viewer byte for byte as it was, nothing beside it.
source "$(dirname "$0")/lib.sh"
own_instance_scope
start_xvfb 1024x768
isolate_home
copy_demo
make_settings_program now
cd "$demo_dir"

"$TOOL" export 360_Hall.360 >"$work/export.out" 2>&1 || fail "zelvo-tool export: $(cat "$work/export.out")"
# The viewer alone in a folder: the chooser's only thumbnail.
shelf="$work/shelf"
mkdir "$shelf"
mv 360_Hall.exe "$shelf/"
cd "$shelf"
viewer="$shelf/360_Hall.exe"
cp "$viewer" "$work/viewer.before"
listing=$(ls -A "$shelf")

# The checking tool refuses it the same way.
if "$TOOL" export 360_Hall.exe >"$work/again.out" 2>&1; then
  fail "zelvo-tool export wrote the viewer onto itself: $(cat "$work/again.out")"
fi
grep -q "Unable to write" "$work/again.out" || fail "zelvo-tool export said: $(cat "$work/again.out")"
cmp -s "$viewer" "$work/viewer.before" || fail "zelvo-tool export changed the viewer"

for key in F11 F5; do
  # Without an argument the viewer opens on the chooser; Enter opens the selected thumbnail.
  start "$key" "$app_dir/zelvo"
  author=$last_pid
  win=$(wait_window 30) || fail "$key: no window, $(process_state "$author"); $(cat "$work/$key.err")"
  for ((i = 0; i < 20; i++)); do
    xdotool key --window "$win" Return 2>/dev/null || true
    wait_colour hall 3 && break
  done
  wait_colour hall 60 || fail_program "$author" "$key" "$key: the viewer's panorama is not shown (mean $last_mean)"
  # While the panorama still loads the key does nothing: pressed again, as a user would.
  for ((i = 0; i < 20; i++)); do
    xdotool key --window "$win" "$key" 2>/dev/null || true
    wait_exit "$author" 3
    [ "$exit_status" = running ] || break
  done
  [ "$exit_status" = 255 ] || fail_program "$author" "$key" "$key: the export did not fail as a failed write does"
  grep -q "Unable to write: 360_Hall.exe" "$work/$key.err" || fail "$key said: $(cat "$work/$key.err")"
  cmp -s "$viewer" "$work/viewer.before" || fail "$key wrote over the viewer it shows"
  [ "$(ls -A "$shelf")" = "$listing" ] || fail "$key left files beside the viewer: $(ls -A "$shelf")"
  [ ! -s "$settings_marker" ] || fail "$key installed the screen saver after a failed export"
  for ((i = 0; i < 100; i++)); do [ -z "$(viewer_windows)" ] && break; sleep 0.1; done
done
pass
