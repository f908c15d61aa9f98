#!/usr/bin/env bash
# zelvo-tool render as someone checking a panorama uses it, with no display at all: the demo
# hall seen from a few directions shows what lies there (the N wall with its horizon, sky and
# floor, the green door to the right of it and straight ahead when facing it, the zenith and the
# nadir), a viewer carrying the panorama renders the same picture, the picture matches what the
# viewer itself shows on screen, and bad files and options get one line on stderr, status 1 and
# no PNG.
source "$(dirname "$0")/lib.sh"
cd "$work"
hall="$ZELVO_BIN_DIR/demo/360_Hall.360"

# "R G B" of one pixel of a PNG.
png_pixel() { convert "$1" -crop "1x1+$2+$3" -depth 8 rgb:- | od -An -tu1 | awk '{print $1, $2, $3}'; }
# Runs the tool with no display to be had.
render() { env -u DISPLAY -u WAYLAND_DISPLAY "$TOOL" render "$@"; }
# True when the pixel's colour satisfies the awk condition on r, g, b.
pixel_is() {
  local file=$1 x=$2 y=$3 condition=$4 r g b
  read -r r g b <<<"$(png_pixel "$file" "$x" "$y")"
  awk -v r="$r" -v g="$g" -v b="$b" "BEGIN { exit !($condition) }" ||
    { echo "pixel ($x, $y) of $file is $r $g $b" >&2; return 1; }
}
cream='r > 200 && g > 200 && b > 160'
green='g > r + 25 && g > b + 20'

# The default view: yaw 0, pitch 0, the start field of view, 1280x1024.
render "$hall" -o north.png 2>err.txt || fail "render of the hall: $(cat err.txt)"
[ ! -s err.txt ] || fail "a good render says something: $(cat err.txt)"
identify -format '%m %wx%h' north.png | grep -qx 'PNG 1280x1024' || fail "not a 1280x1024 PNG"
pixel_is north.png 640 512 "$cream" || fail "the horizon line is not across the middle"
pixel_is north.png 700 250 'r > g && g > b && r > 110' || fail "no sky above the horizon"
pixel_is north.png 700 750 'r > g && g > b && r < 100' || fail "no floor below the horizon"
# The "N" above the horizon: both upright strokes cream from top to bottom, the gap between them
# at the top and bottom is not.
for x in 616 659; do
  for y in 395 428 450; do pixel_is north.png $x $y "$cream" || fail "the N's stroke at $x, $y"; done
done
pixel_is north.png 640 395 "!($cream)" || fail "the N is filled at its top middle"
# The door to the garden stands at yaw 35.5: on the right, not mirrored on the left.
pixel_is north.png 1190 578 "$green" || fail "the door is not on the right"
pixel_is north.png 90 578 "!($green)" || fail "a door on the left"

# Facing the door, with a narrower view and another size.
render "$hall" -o door.png --yaw 35.5 --pitch -4 --fov 40 --size 320x240 || fail "render of the door"
identify -format '%wx%h' door.png | grep -qx '320x240' || fail "--size 320x240 ignored"
pixel_is door.png 160 120 "$green" || fail "the door is not straight ahead"
render "$hall" -o away.png --yaw -144.5 --size 320x240 || fail "render facing away"
pixel_is away.png 160 150 "!($green)" || fail "a door behind the viewer"
# Straight up the hall's dark purple zenith, straight down its brown nadir.
render "$hall" -o zenith.png --pitch 90 --size 64x64 || fail "render of the zenith"
pixel_is zenith.png 40 40 'b > g && r > g && r < 120' || fail "the zenith is not purple"
render "$hall" -o nadir.png --pitch -90 --size 64x64 || fail "render of the nadir"
pixel_is nadir.png 40 40 'r > g && g > b && r < 100' || fail "the nadir is not dark brown"

# A viewer that carries the hall ends with its panorama: the same picture, byte for byte.
"$TOOL" export "$hall" -o hall-viewer >/dev/null 2>err.txt || fail "export: $(cat err.txt)"
render hall-viewer -o viewer.png || fail "render of a viewer"
cmp -s north.png viewer.png || fail "the viewer's panorama renders differently"
cp hall-viewer hall.scr
render hall.scr -o saver.png --yaw 35.5 --pitch -4 --fov 40 --size 320x240 || fail "render of a screen saver"
cmp -s door.png saver.png || fail "the screen saver's panorama renders differently"

# Bad files and options: one line on stderr, status 1, no PNG (an old one stays as it was).
cp "$hall" cut.360
truncate -s -1 cut.360
head -c 5000 /dev/urandom >noise.360
cp "$hall" broken.360
# EOI (FF D9, stored as A3 62) in the middle of the back face's data: its decode fails.
sizes=($("$TOOL" info "$hall" | sed -n 's/^image [0-9] ([a-z]*): .*, \([0-9]*\) bytes$/\1/p'))
printf '\xa3\x62' | dd of=broken.360 bs=1 seek=$((32 + sizes[0] + sizes[1] + 50000)) conv=notrunc status=none
echo "an older picture" >kept.png
check_refused() {
  local what=$1; shift
  set +e
  render "$@" 2>err.txt
  local status=$?
  set -e
  [ "$status" -eq 1 ] || fail "$what: status $status"
  [ "$(wc -l <err.txt)" -eq 1 ] || fail "$what: not one line: $(cat err.txt)"
  grep -q '^zelvo-tool render: ' err.txt || fail "$what: $(cat err.txt)"
  [ "$(cat kept.png)" = "an older picture" ] || fail "$what: the old PNG was touched"
  [ -z "$(ls | grep -F 'kept.png.tmp')" ] || fail "$what: a temporary file is left"
}
check_refused "a missing file" missing.360 -o kept.png
check_refused "a cut file" cut.360 -o kept.png
check_refused "noise" noise.360 -o kept.png
check_refused "a plain program" "$ZELVO" -o kept.png
check_refused "a face that does not decode" broken.360 -o kept.png
grep -q 'image 2 cannot be decoded' err.txt || fail "the broken face is not named: $(cat err.txt)"
check_refused "no output" "$hall"
check_refused "a bad size" "$hall" -o kept.png --size 0x10
check_refused "a huge size" "$hall" -o kept.png --size 100000x100000
check_refused "a pitch past the zenith" "$hall" -o kept.png --pitch 91
check_refused "a zero field of view" "$hall" -o kept.png --fov 0
check_refused "a field of view too tall for the picture" "$hall" -o kept.png --fov 170 --size 100x200
check_refused "a comma number" "$hall" -o kept.png --yaw 35,5
check_refused "an unknown option" "$hall" -o kept.png --roll 3
ls ./*.png | grep -qv -e north -e door -e away -e zenith -e nadir -e viewer -e saver -e kept &&
  fail "a refused render left a picture: $(ls ./*.png)"

# What the viewer itself shows at its start view is what render draws. The viewer's cursor
# rests at the window's centre after loading, which turns the view by a tenth of a degree a
# second, so the cursor goes to the still point (the pixel left of and above the centre) as
# soon as the panorama is on screen. Compared at an eighth of the size away from the HUD's
# corners: half a degree of yaw, a degree of pitch or a field of view 4 degrees off is above
# the limit.
start_xvfb 1280x1024
(cd "$ZELVO_BIN_DIR/demo" && exec "$ZELVO" 360_Hall.360) >viewer.out 2>viewer.err &
viewer_pid=$!
pids+=("$viewer_pid")
wait_window 20 >/dev/null || fail "the viewer shows no window: $(cat viewer.err)"
# The panorama is on screen once the floor shows where it belongs.
for ((i = 0; i < 200; i++)); do
  read -r r g b <<<"$(pixel 700 750)"
  awk -v r="$r" -v g="$g" -v b="$b" 'BEGIN { exit !(r > g && g > b && r > 40 && r < 100) }' && break
  sleep 0.05
done
xdotool mousemove 639 511
sleep 0.3
screenshot viewer-start-view
kill "$viewer_pid"
scaled() { convert "$1" -crop 800x600+240+212 -scale 12.5% "$2"; }
scaled "$out_dir/viewer-start-view.png" screen-small.png
scaled north.png render-small.png
# compare's status says whether the pictures differ at all; its figure is what counts.
difference=$( (compare -metric MAE screen-small.png render-small.png null: 2>&1 || true) |
  sed 's/.*(\(.*\))/\1/')
echo "render against the viewer's screen: mean difference $difference"
awk -v d="$difference" 'BEGIN { exit !(d < 0.015) }' ||
  { cp north.png "$out_dir/render.png"; fail "render differs from the viewer's screen by $difference"; }
pass
