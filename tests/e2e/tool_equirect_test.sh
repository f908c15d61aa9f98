#!/usr/bin/env bash
# zelvo-tool pack --equirect: one 2:1 picture becomes six square faces of the default size (a
# quarter of its width, to a power of two) or the size asked for; pictures that are not 2:1
# are refused. The demo areas next to the programs were made this way.
source "$(dirname "$0")/lib.sh"
cd "$work"
demo="$ZELVO_BIN_DIR/demo"

# The demo: two areas with faces of 1024 and the link file that joins them both ways.
for area in Hall Garden; do
  "$TOOL" info "$demo/360_$area.360" >"$area.txt" || fail "info of the demo $area"
  grep -q "^image 4 (up): 1024 x 1024" "$area.txt" || fail "$area faces are not 1024"
done
grep -q '^"360_Hall.360" 35.5 -4.0 40 "Garden" 160.0 0 84$' "$demo/360.pan" || fail "Hall's link"
grep -q '"360_Garden.360" .* "Hall" ' "$demo/360.pan" || fail "Garden's link"

# A picture of 1000 x 500: faces of 256 (1000 / 4 = 250, nearest power of two).
convert -size 500x1000 gradient:white-navy -rotate -90 sky.jpg
"$TOOL" pack --equirect sky.jpg -o sky.360 || fail "pack --equirect"
"$TOOL" info sky.360 | grep -q "^image 0 (front): 256 x 256" || fail "default face size"
"$TOOL" pack --equirect sky.jpg -o small.360 --face-size 96 --quality 70 || fail "--face-size 96"
"$TOOL" info small.360 | grep -q "^image 5 (down): 96 x 96" || fail "face size 96"
"$TOOL" unpack small.360 faces || fail "unpack"
[ "$(identify -format %wx%h faces/up.jpg)" = "96x96" ] || fail "unpacked up face"

# The gradient runs from white at the left edge (yaw -180, behind) to navy at the right edge
# (yaw 180, behind again): the front face, at yaw 0, is in between; left and right differ.
mean() { convert "$1" -colorspace gray -format '%[fx:int(255*mean)]' info:; }
front=$(mean faces/front.jpg) left=$(mean faces/left.jpg) right=$(mean faces/right.jpg)
[ "$left" -gt "$front" ] && [ "$front" -gt "$right" ] ||
  fail "faces out of order: left $left, front $front, right $right"

status=0
convert -size 300x200 xc:gray notwide.jpg
"$TOOL" pack --equirect notwide.jpg -o bad.360 2>err.txt || status=$?
[ "$status" = 1 ] && grep -q "notwide.jpg: not an equirectangular picture (300 x 200" err.txt ||
  fail "a 3:2 picture: $status $(cat err.txt)"
[ ! -e bad.360 ] || fail "a refused picture left a file"
status=0
"$TOOL" pack --equirect sky.jpg -o bad.360 --face-size 9000 2>err.txt || status=$?
[ "$status" = 1 ] && grep -q "face-size" err.txt || fail "face size 9000 accepted"

pass
