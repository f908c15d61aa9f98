#!/usr/bin/env bash
# Photos as cameras, phones and print software write them, each a copy of one level scene: stored
# turned with its EXIF Orientation, in CMYK inks (plain, Adobe's inverted, YCCK), without its EOI
# marker, with stray bytes before it, within a pixel of 2:1. Each renders at yaw 0 and 180 as the
# untagged scene does; a copy cut short in its data is refused with the decoder's words; info
# says what each holds; render opens a photo at its whole start view, its field of view as the
# nearest zoom step.
source "$(dirname "$0")/lib.sh"
cd "$work"
PHOTO="$ZELVO_TEST_BIN_DIR/make-test-photo"
SIZE=320x240

# Fails unless the renders $1 and $2 differ by at least $3 dB of PSNR.
same_view() {
  local psnr
  psnr=$(compare -metric PSNR "$1" "$2" null: 2>&1 || true)
  awk -v p="$psnr" -v m="$3" 'BEGIN { exit !(p == "inf" || p + 0 >= m) }' ||
    fail "$2 differs from $1: PSNR $psnr dB, below $3"
}

"$PHOTO" level.jpg 1024 || fail "make-test-photo level.jpg"
for yaw in 0 180; do
  "$TOOL" render level.jpg -o "level-$yaw.png" --size $SIZE --yaw $yaw || fail "render level.jpg"
done

# The camera files: name, how it is made, the PSNR it keeps against the level scene.
head -c -2 level.jpg >no-eoi.jpg
{ head -c -2 level.jpg && printf 'stray\0bytes\xff\xd9'; } >stray.jpg
cases=(
  "turned-3 --orientation 3 30"
  "turned-6 --orientation 6 30"
  "turned-8 --orientation 8 30"
  "mirrored-2 --orientation 2 30"
  "transposed-5 --orientation 5 30"
  "cmyk --cmyk plain 26"
  "cmyk-adobe --cmyk adobe 26"
  "ycck --cmyk ycck 26"
  "no-eoi - 30"
  "stray - 30"
)
for c in "${cases[@]}"; do
  read -r name option value min <<<"$c"
  if [ "$option" != - ]; then
    "$PHOTO" "$name.jpg" 1024 "$option" "$value" || fail "make-test-photo $name"
  else
    min=$value
  fi
  for yaw in 0 180; do
    "$TOOL" render "$name.jpg" -o "$name-$yaw.png" --size $SIZE --yaw $yaw ||
      fail "render $name.jpg at yaw $yaw"
    same_view "level-$yaw.png" "$name-$yaw.png" "$min"
  done
done
# Turned by a quarter, the stored picture is 512 x 1024: a panorama once turned.
[ "$(identify -format %wx%h turned-6.jpg)" = 512x1024 ] || fail "turned-6.jpg is not stored upright"

# Cut short inside its data: refused by every command with the decoder's words, no file left.
head -c 60000 level.jpg >cut.jpg
for command in "render cut.jpg -o cut.png --size $SIZE" "pack --equirect cut.jpg -o cut.360" \
  "thumbnail -s 128 cut.jpg cut.png"; do
  status=0
  # shellcheck disable=SC2086
  "$TOOL" $command 2>err.txt || status=$?
  [ "$status" = 1 ] && grep -q "cut.jpg: .*Premature end of JPEG file" err.txt ||
    fail "$command: status $status, $(cat err.txt)"
done
[ ! -e cut.png ] && [ ! -e cut.360 ] || fail "a photo cut short left a file"

# Within a pixel of 2:1 it is a panorama; ten pixels off it is refused with its size.
"$PHOTO" near.jpg 1025 --height 512 || fail "make-test-photo near.jpg"
"$TOOL" render near.jpg -o near.png --size $SIZE || fail "render near.jpg"
same_view level-0.png near.png 30
"$PHOTO" far.jpg 1024 --height 502 || fail "make-test-photo far.jpg"
status=0
"$TOOL" render far.jpg -o far.png 2>err.txt || status=$?
[ "$status" = 1 ] && grep -q "far.jpg: not a full-sphere panorama (1024 x 502 pixels" err.txt ||
  fail "render far.jpg: status $status, $(cat err.txt)"

# What info says of them: the frame type, the colour space and precision, the orientation.
"$TOOL" info turned-6.jpg >info.txt || fail "info turned-6.jpg"
for line in "picture: 512 x 1024, baseline JPEG" "colour: YCbCr, 3 components of 8 bits" \
  "orientation: 6, shown 1024 x 512" "placement: full panorama 1024 x 512, photo at 0, 0"; do
  grep -q "^$line" info.txt || fail "info lacks \"$line\": $(cat info.txt)"
done
"$TOOL" info cmyk-adobe.jpg >info.txt || fail "info cmyk-adobe.jpg"
grep -q "^colour: CMYK (inks inverted, Adobe), 4 components of 8 bits" info.txt ||
  fail "info of the Adobe CMYK photo: $(cat info.txt)"
"$TOOL" info --json ycck.jpg >info.json || fail "info --json ycck.jpg"
for field in '"coding": "baseline"' '"colourSpace": "YCCK"' '"adobe": true' '"components": 4' \
  '"precision": 8' '"orientation": 1' '"progressive": false'; do
  grep -qF "$field" info.json || fail "info --json lacks $field: $(cat info.json)"
done
# The same picture as an extended sequential frame (SOF1, whose Huffman coding is baseline's).
sof=$(LC_ALL=C grep -obUaP '\xff\xc0' level.jpg | head -1 | cut -d: -f1)
cp level.jpg extended.jpg
printf '\xc1' | dd of=extended.jpg bs=1 seek=$((sof + 1)) conv=notrunc status=none
"$TOOL" info extended.jpg | grep -q "^picture: 1024 x 512, extended sequential JPEG" ||
  fail "info of a SOF1 photo: $("$TOOL" info extended.jpg)"
"$TOOL" render extended.jpg -o extended.png --size $SIZE --yaw 0 || fail "render extended.jpg"
same_view level-0.png extended.png 40

# The whole start view without --yaw, --pitch or --fov: heading 90, pitch 10, and 75 degrees
# across, which on a 16:9 picture is the 20 mm step (the viewer's field of view 83.97).
"$PHOTO" start.jpg 1024 --xmp 'GPano:ProjectionType="equirectangular"
  GPano:InitialViewHeadingDegrees="90" GPano:InitialViewPitchDegrees="10"
  GPano:InitialHorizontalFOVDegrees="75"' || fail "make-test-photo start.jpg"
"$TOOL" render start.jpg -o start.png --size 320x180 || fail "render start.jpg"
"$TOOL" render level.jpg -o start-level.png --size 320x180 --yaw 90 --pitch 10 \
  --fov 83.97442499 || fail "render level.jpg at the start view"
same_view start-level.png start.png 40

pass
