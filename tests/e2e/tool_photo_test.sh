#!/usr/bin/env bash
# zelvo-tool and panorama photos: info says what a photo holds and the faces it makes; render
# draws a photo as it draws the .360 that pack --equirect writes from it; a cropped photo with
# Photo Sphere metadata shows its marks where the metadata puts them and the background
# elsewhere, in render and in the packed file; a 3:2 picture without metadata is refused by
# every command, with its size.
source "$(dirname "$0")/lib.sh"
cd "$work"
PHOTO="$ZELVO_TEST_BIN_DIR/make-test-photo"

# The centre pixel of a render as "r,g,b".
centre() {
  convert "$1" -crop 1x1+80+60 -format '%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]' info:
}
# True when "r,g,b" $1 is within 40 of each of r g b.
near() {
  local IFS=, a b
  read -r -a a <<<"$1"
  b=("$2" "$3" "$4")
  for i in 0 1 2; do
    [ $((a[i] - b[i])) -le 40 ] && [ $((b[i] - a[i])) -le 40 ] || return 1
  done
}

# A whole sphere with an EXIF thumbnail.
"$PHOTO" whole.jpg 2048 --thumbnail || fail "make-test-photo whole.jpg"
"$TOOL" info whole.jpg >info.txt || fail "info of a photo: $(cat info.txt)"
for line in "whole.jpg: panorama photo" "picture: 2048 x 1024, baseline JPEG" \
  "thumbnail: EXIF JPEG" "faces: 6 of 512 x 512, border 2"; do
  grep -q "^$line" info.txt || fail "info lacks \"$line\": $(cat info.txt)"
done
"$TOOL" pack --equirect whole.jpg -o whole.360 || fail "pack --equirect whole.jpg"
"$TOOL" render whole.jpg -o photo.png --size 640x480 --yaw 30 --pitch 20 || fail "render whole.jpg"
"$TOOL" render whole.360 -o packed.png --size 640x480 --yaw 30 --pitch 20 || fail "render whole.360"
psnr=$(compare -metric PSNR photo.png packed.png null: 2>&1 || true)
awk -v p="$psnr" 'BEGIN { exit !(p == "inf" || p + 0 >= 35) }' ||
  fail "the photo and its packed file differ: PSNR $psnr dB"
# The desktop's thumbnailer draws a photo as it draws the .360 packed from it.
"$TOOL" thumbnail -s 256 whole.jpg thumb-photo.png || fail "thumbnail of whole.jpg"
"$TOOL" thumbnail -s 256 whole.360 thumb-packed.png || fail "thumbnail of whole.360"
[ "$(identify -format %wx%h thumb-photo.png)" = 256x205 ] || fail "the photo's thumbnail size"
psnr=$(compare -metric PSNR thumb-photo.png thumb-packed.png null: 2>&1 || true)
awk -v p="$psnr" 'BEGIN { exit !(p == "inf" || p + 0 >= 35) }' ||
  fail "the thumbnails of the photo and its packed file differ: PSNR $psnr dB"

# Columns 2560..4607 of a 4096-wide sphere (yaw 45 to -135, across the right edge) and rows
# 512..1535 (pitch 45 to -45): the marks at yaw 90 and 180 are in, those at 0, -90 and the poles
# out. The start view: heading 120 on a pose of 30, so yaw 90.
crop='GPano:ProjectionType="equirectangular" GPano:CroppedAreaImageWidthPixels="2048"
  GPano:CroppedAreaImageHeightPixels="1024" GPano:CroppedAreaLeftPixels="2560"
  GPano:CroppedAreaTopPixels="512" GPano:FullPanoWidthPixels="4096"
  GPano:FullPanoHeightPixels="2048" GPano:PoseHeadingDegrees="30"
  GPano:InitialViewHeadingDegrees="120"'
"$PHOTO" cropped.jpg 4096 --crop 2560 512 2048 1024 --xmp "$crop" || fail "make-test-photo cropped"
"$TOOL" info cropped.jpg >info.txt || fail "info of a cropped photo: $(cat info.txt)"
grep -q "^placement: full panorama 4096 x 2048, photo at 2560, 512, cropped" info.txt &&
  grep -q "^start view: yaw 90, pitch 0" info.txt && grep -q "^faces: 6 of 1024 x 1024" info.txt ||
  fail "info of the cropped photo: $(cat info.txt)"
"$TOOL" pack --equirect cropped.jpg -o cropped.360 || fail "pack --equirect cropped.jpg"
# Its thumbnail opens where the metadata says: the green mark at yaw 90 in the middle.
"$TOOL" thumbnail -s 160 cropped.jpg thumb-cropped.png || fail "thumbnail of cropped.jpg"
seen=$(convert thumb-cropped.png -crop 1x1+80+64 \
  -format '%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]' info:)
near "$seen" 30 200 30 || fail "the cropped photo's thumbnail shows $seen at its centre, not green"
# The packed file keeps the start heading (yaw 90 of the photo) as its own yaw 0.
for source in cropped.jpg cropped.360; do
  turn=0
  [ "$source" = cropped.360 ] && turn=90
  for view in "0 0 230 30 30 grey" "90 0 30 200 30 green" "180 0 30 30 230 blue" \
    "-90 0 230 220 30 grey" "0 90 30 220 230 grey" "0 -90 220 30 220 grey"; do
    read -r yaw pitch r g b expected <<<"$view"
    [ "$pitch" = 0 ] && yaw=$(((yaw - turn + 540) % 360 - 180))
    "$TOOL" render "$source" -o view.png --size 160x120 --fov 10 --yaw "$yaw" --pitch "$pitch" ||
      fail "render $source at yaw $yaw pitch $pitch"
    seen=$(centre view.png)
    if [ "$expected" = grey ]; then
      near "$seen" 229 229 229 || fail "$source at yaw $yaw pitch $pitch: $seen, not the background"
    else
      near "$seen" "$r" "$g" "$b" || fail "$source at yaw $yaw pitch $pitch: $seen, not $expected"
    fi
  done
done

# A 3:2 picture without metadata: no panorama, and the message says its size.
convert -size 300x200 xc:gray flat.jpg
for command in "info flat.jpg" "render flat.jpg -o flat.png" "thumbnail -s 128 flat.jpg flat.png" \
  "pack --equirect flat.jpg -o flat.360"; do
  status=0
  # shellcheck disable=SC2086
  "$TOOL" $command 2>err.txt || status=$?
  [ "$status" = 1 ] && grep -q "flat.jpg: .*not a.* (300 x 200 pixels" err.txt ||
    fail "$command: status $status, $(cat err.txt)"
done
grep -q "flat.jpg: not an equirectangular picture (300 x 200 pixels, neither 2:1" err.txt ||
  fail "pack's words: $(cat err.txt)"
[ ! -e flat.png ] && [ ! -e flat.360 ] || fail "a refused picture left a file"

pass
