#!/usr/bin/env bash
# Every installation adds one panorama to the show: with the hall and the garden installed,
# the shared screen saver started with "/s" in the system directory shows one of them, then
# the other, and ends on a key press.
source "$(dirname "$0")/lib.sh"
own_instance_scope
start_xvfb 1024x768
isolate_home
copy_demo
cd "$work"

install_demo_panorama 360_Hall.360 hall
install_demo_panorama 360_Garden.360 garden
for area in Hall Garden; do
  [ -f "$system_dir/360x180° $area.scr" ] || fail "no screen saver for $area: $(ls -A "$system_dir")"
done

# Started as the desktop starts it, from somewhere else: it lists the screen savers next to
# itself. The change of panorama comes every few seconds instead of every 300.
cd "$home"
export ZELVO_SAVER_INTERVAL_FOR_TESTS=3
start saver "$system_dir/$TITLE.scr" /s
saver=$last_pid
win=$(wait_window 30) || fail "the shared screen saver shows no window, $(process_state "$saver"); $(cat "$work/saver.err")"

# The first panorama, whichever it is, then the other one.
first=""
for ((i = 0; i < 240; i++)); do
  # shellcheck disable=SC2046
  first=$(colour_class $(screen_mean))
  if [ "$first" = hall ] || [ "$first" = garden ]; then break; fi
  sleep 0.25
done
[ "$first" = hall ] || [ "$first" = garden ] || fail "the screen saver shows neither area (mean $(screen_mean))"
screenshot "first-$first"
second=$([ "$first" = hall ] && echo garden || echo hall)
wait_colour "$second" 60 ||
  fail "after the $first, the $second never came (mean $last_mean), $(process_state "$saver"); $(cat "$work/saver.err")"
screenshot "then-$second"
wait_exit "$saver" 0
[ "$exit_status" = running ] || fail "the screen saver ended by itself with $exit_status; $(cat "$work/saver.err")"

# Any key ends it, with status 0.
xdotool key --window "$win" space
wait_exit "$saver" 15
[ "$exit_status" = 0 ] || fail "a key press: status $exit_status"
pass
