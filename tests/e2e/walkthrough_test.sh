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
      if ($2 > $1 + 15 && $2 > $3 + 10) green[f]++
      if (x >= 38 && x < 42 && y >= 30 && y < 34) { cr[f] += $1; cg[f] += $2; cb[f] += $3 }
      last = f }
    END { for (f = 0; f <= last; f++)
            printf "%d %.3f %d %d %d %.3f\n", f + 1, sum[f] / (W * H * 765),
                   cr[f] / 16, cg[f] / 16, cb[f] / 16, green[f] / (W * H) }'
}

# The viewer runs at a lower priority than the recording: on a busy machine the recording
# then keeps its pace, and the viewer's slower frames only stretch the transition, which moves
# by at most 0.05 s a frame.
start viewer nice -n 10 ./zelvo 360_Hall.360
viewer=$last_pid
wait_window 20 >/dev/null || fail_program "$viewer" viewer "no window"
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
read -r peak peak_brightness _ < <(sort -k2,2gr "$out_dir/walk-frames.txt" | head -n 1)
awk -v b="$peak_brightness" -v h="$hall_brightness" 'BEGIN { exit !(b > h + 0.35 && b > 0.8) }' ||
  fail "no white flash: the brightest frame ($peak) has $peak_brightness, the Hall $hall_brightness"
# Among the frames before the flash's peak whose centre shows the door's green, the first ends
# the turn, and the door's share of the screen grows by half at least as the view zooms in
# (it covers 5 to 9 % at the start zoom). The flash adds the same grey to every colour, so the
# door's green stays apart from the walls until the flash nearly saturates it.
read -r turn least zoom most < <(awk -v peak="$peak" '
  $1 < peak && $4 > $3 + 25 && $4 > $5 + 20 {
    if (!turn) { turn = $1; least = $6 }
    if ($6 < least) least = $6
    if ($6 > most) { most = $6; zoom = $1 } }
  END { print turn + 0, least + 0, zoom + 0, most + 0 }' "$out_dir/walk-frames.txt")
[ "$turn" -gt 0 ] || fail "the door never reached the centre before the flash"
awk -v a="$least" -v b="$most" 'BEGIN { exit !(b >= 1.5 * a) }' ||
  fail "no zoom towards the door: its share of the screen grew from $least to $most only"
frames=$(wc -l <"$out_dir/walk-frames.txt")
cp "$work/walk/$(printf %04d "$turn").png" "$out_dir/2-turned-to-door.png"
cp "$work/walk/$(printf %04d "$zoom").png" "$out_dir/3-zoomed-in.png"
cp "$work/walk/$(printf %04d "$peak").png" "$out_dir/4-flash.png"
# The labels are drawn in DejaVu Sans, which the set-up installs: ImageMagick's default
# font (Helvetica, from the Ghostscript fonts) may not be on the machine.
label_font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
montage -font "$label_font" -label '%t' "$work"/walk/*.png -tile 8x -geometry 160x128+2+2 -quality 85 \
  "$out_dir/walk-contact-sheet.jpg" || fail "montage could not draw the walk's contact sheet"

# The Garden's link leads back: a click anywhere walks to the nearest reachable area.
hold_view
xdotool mousemove 640 512 click 1
expect_screen 30 6-hall-again is_hall_screen "the click in the Garden did not walk back to the Hall"

xdotool key Escape
wait_exit "$viewer" 10
[ "$exit_status" = 0 ] || fail "Escape: status $exit_status"
echo "walk: $frames frames; door centred from $turn (share $least), largest in $zoom ($most);" \
  "flash peak in $peak ($peak_brightness)"
pass
