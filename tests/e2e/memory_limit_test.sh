#!/usr/bin/env bash
# A viewer started under an address-space limit (prlimit --as, as a desktop session or a batch
# system may set one) shows a 4096-pixel cube and keeps running: its load fits what the process
# may map, or narrows when memory runs out, instead of ending with "Not enough video memory".
# The rasteriser's threads are held to four, as on a small machine, since each thread's stack
# and allocator arena take address space too. Under a tighter limit, with all of them, a
# panorama photo is shown as well.
source "$(dirname "$0")/lib.sh"
own_instance_scope
start_xvfb 1024x768
cd "$work"

# Six faces of one flat colour at 4096 pixels: the viewer's largest face, small on disk.
for face in front right back left up down; do convert -size 4096x4096 "xc:#4080c0" "$face.jpg"; done
"$TOOL" pack -o cube.360 front.jpg right.jpg back.jpg left.jpg up.jpg down.jpg >/dev/null ||
  fail "pack of the 4096 cube"

# The face colour over the middle of the screen, and no loading box any more.
is_cube_screen() {
  region_is "$1" 200 200 624 368 'r > 40 && r < 90 && g > 105 && g < 150 && b > 170 && b < 215' &&
    ! loading_box_shown "$1"
}

# Starts the viewer as the arguments say, under a limit described by `what`; `check` must
# see the panorama on its screen. It must still be there a moment later (no fatal end once the
# faces are in), report no memory failure and close cleanly.
shows_and_runs_on() {
  local what=$1 check=$2
  shift 2
  start viewer "$@"
  viewer=$last_pid
  win=$(wait_window 30) || fail_program "$viewer" viewer "no window $what"
  expect_screen 60 "$check" "$check" "the panorama is not shown $what"
  sleep 1
  kill -0 "$viewer" 2>/dev/null || fail_program "$viewer" viewer "the viewer ended $what"
  if grep -qi "memory" "$work/viewer.err"; then
    fail "the viewer reports a memory failure $what: $(tail -c 400 "$work/viewer.err")"
  fi
  "$ZELVO_TEST_BIN_DIR/x-close-window" "$win"
  wait_exit "$viewer" 30
  [ "$exit_status" = 0 ] ||
    fail "the viewer ended with $exit_status $what: $(tail -c 400 "$work/viewer.err")"
}

shows_and_runs_on "under 2.4 GB with four rasteriser threads" is_cube_screen \
  prlimit --as=2400000000 env LP_NUM_THREADS=4 "$ZELVO" cube.360

# Under 1.4 GB, the rasteriser with as many threads as the machine has: an 8192 x 4096
# panorama photo (streamed through a ring of its rows, 175 MB to show) is shown and the viewer
# runs on. Each thread's own allocator arena (64 MiB of address space) would fill that limit
# before the first shader is compiled, and the driver's compiler ends the program there.
convert -size 8192x4096 "xc:#c08040" photo.jpg || fail "convert of the photo"
is_photo_screen() {
  region_is "$1" 200 200 624 368 'r > 170 && r < 215 && g > 105 && g < 150 && b > 40 && b < 90' &&
    ! loading_box_shown "$1"
}
shows_and_runs_on "under 1.4 GB" is_photo_screen prlimit --as=1400000000 "$ZELVO" photo.jpg
pass
