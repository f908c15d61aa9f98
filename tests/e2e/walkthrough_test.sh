#!/usr/bin/env bash
# The demo tour walked with real input: a click towards the Hall's green door turns the view
# to the door, zooms in, flashes white and arrives in the Garden; a click in the Garden walks
# back to the Hall. The screen is recorded through the first walk and judged frame by frame.
source "$(dirname "$0")/lib.sh"
own_instance_scope
start_xvfb 1280x1024
copy_tour "$work/tour"
cd "$work/tour"
wait_hook=hold_view

# The Hall at its start view: the green door at yaw 35.5 stands at the right edge.
is_hall_start() {
  is_hall_screen "$1" && region_is "$1" 1160 520 60 100 'g > r + 25 && g > b + 15'
}

# One line per recorded frame, judged at 80 x 64: number, mean brightness (0 to 1), the mean
# colour of its centre, and the share of its pixels that have the door's green.
frame_stats() {
  convert "$1"/*.png -scale 80x64 -depth 8 rgb:- | od -An -v -tu1 -w3 | awk -v W=80 -v H=64 '
    { i = NR - 1; f = int(i / (W * H)); p = i % (W * H); x = p % W; y = int(p / W)
      sum[f] += $1 + $2 + $3
      if ($2 > $1 + 25 && $2 > $3 + 20) green[f]++
      if (x >= 38 && x < 42 && y >= 30 && y < 34) { cr[f] += $1; cg[f] += $2; cb[f] += $3 }
      last = f }
    END { for (f = 0; f <= last; f++)
            printf "%d %.3f %d %d %d %.3f\n", f + 1, sum[f] / (W * H * 765),
                   cr[f] / 16, cg[f] / 16, cb[f] / 16, green[f] / (W * H) }'
}

start viewer ./zelvo 360_Hall.360
viewer=$last_pid
wait_window 20 >/dev/null || fail "no window; $(cat "$work/viewer.err")"
expect_screen 30 1-hall is_hall_start "the Hall is not shown at its start view"
hall_brightness=$(convert "$out_dir/1-hall.png" -format '%[fx:mean]' info:)

# The click aims at the door: aim yaw = yaw + (x / W - 0.5) fov and aim pitch =
# pitch + (0.5 - y / H) aspect fov, so at yaw 0, pitch 0 and the start field of view 83.97
# degrees the link's 35.5, -4 lies at (1181, 573). The view has no time to turn away.
hold_view
start_recording walk || fail "the screen recording did not start"
xdotool mousemove 1181 573 click 1
expect_screen 30 5-garden is_garden_screen "the walk did not arrive in the Garden"
stop_recording
wait_exit "$viewer" 0
[ "$exit_status" = running ] || fail "the viewer ended during the walk ($exit_status)"

# The frames in order: the door turns to the centre, it grows as the view zooms in, the
# screen goes white and fades into the Garden.
frame_stats "$work/walk" >"$out_dir/walk-frames.txt"
read -r peak peak_brightness < <(sort -k2,2gr "$out_dir/walk-frames.txt" | head -n 1)
awk -v b="$peak_brightness" -v h="$hall_brightness" 'BEGIN { exit !(b > h + 0.35 && b > 0.8) }' ||
  fail "no white flash: the brightest frame ($peak) has $peak_brightness, the Hall $hall_brightness"
turn=$(awk -v peak="$peak" '$1 < peak && $4 > $3 + 25 && $4 > $5 + 20 { print $1; exit }' \
  "$out_dir/walk-frames.txt")
[ -n "$turn" ] || fail "the door never reached the centre before the flash"
zoom=$(awk -v peak="$peak" '$1 < peak && $6 > best { best = $6; n = $1 } END { print n, best }' \
  "$out_dir/walk-frames.txt")
# At the start zoom the door covers 6 to 8 % of the screen (more near the edges, which the
# perspective stretches); zooming in towards the link's 40 degrees it grows past 12 % while the
# flash is still faint enough to tell its green from the walls.
awk -v z="${zoom#* }" 'BEGIN { exit !(z > 0.12) }' ||
  fail "no zoom towards the door: its largest share before the flash is ${zoom#* }"
frames=$(wc -l <"$out_dir/walk-frames.txt")
cp "$work/walk/$(printf %04d "$turn").png" "$out_dir/2-turned-to-door.png"
cp "$work/walk/$(printf %04d "${zoom% *}").png" "$out_dir/3-zoomed-in.png"
cp "$work/walk/$(printf %04d "$peak").png" "$out_dir/4-flash.png"
montage -label '%t' "$work"/walk/*.png -tile 8x -geometry 160x128+2+2 \
  "$out_dir/walk-contact-sheet.png"

# The Garden's link leads back: a click anywhere walks to the nearest reachable area.
hold_view
xdotool mousemove 640 512 click 1
expect_screen 30 6-hall-again is_hall_screen "the click in the Garden did not walk back to the Hall"

xdotool key Escape
wait_exit "$viewer" 10
[ "$exit_status" = 0 ] || fail "Escape: status $exit_status"
echo "walk: $frames frames, door centred in $turn, zoom ${zoom}, flash $peak ($peak_brightness)"
pass
