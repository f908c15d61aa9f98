#!/usr/bin/env bash
# zelvo-tool pack and unpack as someone making panoramas uses them: six faces packed and
# unpacked again come back byte for byte, the file holds the default cube layout and a
# thumbnail of the requested size, and faces that do not fit are refused by name with nothing
# written.
source "$(dirname "$0")/lib.sh"
cd "$work"
demo="$ZELVO_BIN_DIR/demo"

# Faces to start from: the demo hall's, unpacked.
"$TOOL" unpack "$demo/360_Hall.360" hall || fail "unpack of the demo hall"
faces=(front right back left up down)
for f in "${faces[@]}"; do [ -s "hall/$f.jpg" ] || fail "hall/$f.jpg missing"; done
[ -s hall/thumbnail.jpg ] || fail "no thumbnail unpacked"

# Pack them and unpack the result: the same six faces, byte for byte.
"$TOOL" pack -o out.360 hall/front.jpg hall/right.jpg hall/back.jpg hall/left.jpg hall/up.jpg \
  hall/down.jpg || fail "pack of six faces"
"$TOOL" unpack out.360 again || fail "unpack of the packed file"
for f in "${faces[@]}"; do cmp -s "hall/$f.jpg" "again/$f.jpg" || fail "$f differs after the round trip"; done

# The file: header word 0 and the default cube layout, a 160x120 thumbnail, the trailer.
"$TOOL" info out.360 >info.txt || fail "info of the packed file"
grep -q "^out.360: panorama file$" info.txt || fail "kind: $(head -1 info.txt)"
grep -q "^layout: cube with default values, 6 tiles, 6 images, first shown after 1, border 2$" info.txt ||
  fail "layout: $(grep layout info.txt)"
grep -q "^tile images: 3 1 5 4 0 2$" info.txt || fail "tile images"
grep -q "^image 0 (front): 1024 x 1024" info.txt || fail "front face size"
grep -q "^image 5 (down): 1024 x 1024" info.txt || fail "down face size"
grep -q "^thumbnail: 160 x 120" info.txt || fail "thumbnail: $(grep thumbnail info.txt)"
size=$(stat -c %s out.360)
grep -q "data offset 0$" info.txt || fail "a .360 file's data begins at 0"
data=$(sed -n 's/^trailer: thumbnail [0-9]* bytes, data \([0-9]*\) bytes.*/\1/p' info.txt)
[ "$data" -eq $((size - 12)) ] || fail "data length $data of a file of $size bytes"
# Every byte through the substitution: the stored magic is 90 99 D8 DA, the first word 5C 5C 5C 5C.
[ "$(tail -c 12 out.360 | head -c 4 | od -An -tx1 | tr -d " \n")" = "9099d8da" ] || fail "trailer magic as stored"
[ "$(head -c 8 out.360 | od -An -tx1 | tr -d " \n")" = "5c5c5c5c5c5c5c5c" ] || fail "header word and W as stored"
"$TOOL" info --json out.360 >info.json || fail "info --json"
grep -q '"tileCount": 6' info.json || fail "json layout"
grep -q '"thumbnail": {"width": 160, "height": 120' info.json || fail "json thumbnail"

# Another thumbnail size on request.
"$TOOL" pack --thumbnail-size 200x100 -o wide.360 hall/front.jpg hall/right.jpg hall/back.jpg \
  hall/left.jpg hall/up.jpg hall/down.jpg || fail "pack with --thumbnail-size"
"$TOOL" info wide.360 | grep -q "^thumbnail: 200 x 100" || fail "thumbnail of 200x100"

# Faces that do not fit: refused with the file's name, status 1, nothing written.
convert -size 64x32 xc:red oblong.jpg
convert -size 64x64 xc:blue small.jpg
convert -size 1024x1024 xc:green -interlace JPEG progressive.jpg
echo "not a picture" >text.jpg
refuse() {
  local name=$1 expect=$2
  shift 2
  local status=0
  "$TOOL" pack -o refused.360 "$@" 2>err.txt || status=$?
  [ "$status" = 1 ] || fail "$name: status $status"
  [ "$(wc -l <err.txt)" = 1 ] || fail "$name: not one line: $(cat err.txt)"
  grep -q "$expect" err.txt || fail "$name: $(cat err.txt)"
  [ ! -e refused.360 ] || fail "$name: a file was written"
  ! ls refused.360.* >/dev/null 2>&1 || fail "$name: a temporary file was left"
}
h=(hall/front.jpg hall/right.jpg hall/back.jpg hall/left.jpg hall/up.jpg hall/down.jpg)
refuse "not a JPEG" "text.jpg: not a JPEG image" "${h[@]:0:5}" text.jpg
refuse "not square" "oblong.jpg: not square (64 x 32)" oblong.jpg "${h[@]:1:5}"
refuse "another side" "small.jpg: side 64 differs" "${h[@]:0:3}" small.jpg "${h[@]:4:2}"
refuse "progressive" "progressive.jpg: not a baseline JPEG" "${h[@]:0:2}" progressive.jpg "${h[@]:3:3}"
refuse "missing face" "missing.jpg: cannot open" "${h[@]:0:5}" missing.jpg
refuse "five faces" "six faces are needed" "${h[@]:0:5}"

pass
