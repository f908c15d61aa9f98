#!/usr/bin/env bash
# The viewer and panorama photos, as a user opens them: `zelvo photo.jpg` (8192 x 4096, a mark
# at yaw 0, 90, 180, -90 and at the poles) is on screen at low resolution while it still loads,
# then shows the picture the viewer shows for the .360 that pack --equirect writes from it; a
# cropped photo opens at the start view of its metadata and shows the background where it does
# not reach; a 3:2 JPEG and a missing file give one line on stderr and the same words on screen
# (with what Escape does, and for the JPEG what Zelvo shows) while the viewer stays usable; the chooser lists a folder's .360 files and photos and opens a
# photo; a link file names a photo as an area; F11 on a photo writes a viewer that, alone in an
# empty folder, shows it.
source "$(dirname "$0")/lib.sh"
cd "$work"
start_xvfb 1280x1024
start_holding_view
PHOTO="$ZELVO_TEST_BIN_DIR/make-test-photo"

# The centre of the screen (the middle 40 x 40) is the mark's colour, by the awk condition $2.
centre_is() { region_is "$1" 620 492 40 40 "$2"; }
red='r > 180 && g < 80 && b < 80'
green='g > 150 && r < 90 && b < 90'
background='r > 215 && r < 240 && g > 215 && g < 240 && b > 215 && b < 240'
# A panorama on screen and loaded: neither the background nor a window not drawn yet.
loaded() {
  ! loading_box_shown "$1" && ! region_is "$1" 0 0 1280 1024 "$background" &&
    ! region_is "$1" 0 0 1280 1024 'r < 24 && g < 24 && b < 24'
}
loaded_on_red() { loaded "$1" && centre_is "$1" "$red"; }
first_light() { loading_box_shown "$1" && centre_is "$1" "$red"; }
# Ends the viewer started as `start viewer` (Escape twice: a message first, then the viewer).
close_viewer() {
  xdotool key Escape
  sleep 0.3
  is_own_child "$viewer" && xdotool key Escape
  wait_exit "$viewer" 10
  [ "$exit_status" != running ] || fail "the viewer did not end on Escape"
}

"$PHOTO" photo.jpg 8192 || fail "make-test-photo photo.jpg"
"$TOOL" pack --equirect photo.jpg -o packed.360 || fail "pack --equirect photo.jpg"

# The packed file, for reference.
start viewer "$ZELVO" packed.360
viewer=$last_pid
wait_window >/dev/null || fail_program "$viewer" viewer "no window for packed.360"
expect_screen 90 packed loaded_on_red "packed.360 never finished loading"
close_viewer

# The photo: first light while the progress bar runs, recorded at 20 frames a second.
start_recording light
start viewer "$ZELVO" photo.jpg
viewer=$last_pid
wait_window >/dev/null || fail_program "$viewer" viewer "no window for photo.jpg"
expect_screen 90 photo loaded_on_red "photo.jpg never finished loading"
stop_recording
seen=0
for frame in "$work"/light/*.png; do
  # A quarter of the screen: the loading box's dark end at 28, 9, the centre at 160, 128.
  if region_is "$frame" 28 10 2 2 'r < 70 && g < 70 && b < 70' &&
    region_is "$frame" 155 123 10 10 "$red"; then
    seen=1
    cp "$frame" "$out_dir/first-light.png"
    break
  fi
done
[ "$seen" = 1 ] || fail "no frame showed the photo at low resolution while it loaded"
for name in packed photo; do
  convert "$out_dir/$name.png" -crop 640x512+320+256 +repage "$work/$name-centre.png"
done
psnr=$(compare -metric PSNR "$work/photo-centre.png" "$work/packed-centre.png" null: 2>&1 || true)
awk -v p="$psnr" 'BEGIN { exit !(p == "inf" || p + 0 >= 35) }' ||
  fail "the photo's view differs from its packed file's: PSNR $psnr dB of the central half"
echo "the photo and its packed file on screen: PSNR $psnr dB of the central half"
[ ! -e photo.360 ] && [ "$(ls | grep -c '\.360$')" = 1 ] || fail "viewing the photo wrote a file"
close_viewer

# A cropped photo (yaw 45 to -135 across the right edge, pitch 45 to -45) that asks for heading
# 120 on a pose of 30 and pitch 30: it opens at yaw 90 looking up, the green mark (at pitch 0)
# near the bottom of the screen, the background above pitch 45 at the top.
crop='GPano:ProjectionType="equirectangular" GPano:CroppedAreaImageWidthPixels="2048"
  GPano:CroppedAreaImageHeightPixels="1024" GPano:CroppedAreaLeftPixels="2560"
  GPano:CroppedAreaTopPixels="512" GPano:FullPanoWidthPixels="4096"
  GPano:FullPanoHeightPixels="2048" GPano:PoseHeadingDegrees="30"
  GPano:InitialViewHeadingDegrees="120" GPano:InitialViewPitchDegrees="30"'
"$PHOTO" cropped.jpg 4096 --crop 2560 512 2048 1024 --xmp "$crop" || fail "make-test-photo cropped"
start viewer "$ZELVO" cropped.jpg
viewer=$last_pid
wait_window >/dev/null || fail_program "$viewer" viewer "no window for cropped.jpg"
is_green_start() {
  loaded "$1" && region_is "$1" 625 945 30 20 "$green" && region_is "$1" 320 0 640 60 "$background"
}
expect_screen 90 cropped is_green_start "the cropped photo does not open on its green mark"
close_viewer

# Pictures that cannot be shown: one line on stderr, the same words on screen, F9 still works.
convert -size 300x200 xc:gray flat.jpg
for name in flat.jpg missing.360; do
  start viewer "$ZELVO" "$name"
  viewer=$last_pid
  wait_window >/dev/null || fail_program "$viewer" viewer "no window for $name"
  # The background, and a line of dark letters across its middle.
  has_words() {
    region_is "$1" 0 0 1280 400 "$background" && [ "$(dark_pixels "$1" 0 480 1280 60)" -gt 200 ] &&
      [ "$(dark_pixels "$1" 0 480 1280 60)" -lt 20000 ]
  }
  expect_screen 20 "unshown-$(basename "$name" .jpg)" has_words "no words on screen for $name"
  [ "$(wc -l <"$work/viewer.err")" = 1 ] && grep -q "^zelvo: $name: " "$work/viewer.err" ||
    fail "$name: not one line on stderr: $(cat "$work/viewer.err")"
  # Lines of words below the reason (16 pixels apart): what Escape does, and for a photo of
  # another shape first what Zelvo shows; 3 and 1 of them.
  shot="$out_dir/unshown-$(basename "$name" .jpg).png"
  escape_line=$(dark_pixels "$shot" 0 518 1280 14)
  lower_lines=$(dark_pixels "$shot" 0 534 1280 32)
  case $name in
    flat.jpg) grep -q "not a full-sphere panorama (300 x 200 pixels" "$work/viewer.err" ||
      fail "flat.jpg: $(cat "$work/viewer.err")"
      ((escape_line > 100 && lower_lines > 200)) ||
        fail "flat.jpg: the screen does not say what Zelvo shows and what Escape does" ;;
    *) grep -q "cannot be opened" "$work/viewer.err" || fail "missing.360: $(cat "$work/viewer.err")"
      ((escape_line > 100 && lower_lines < 20)) ||
        fail "missing.360: the screen does not say what Escape does, in one line" ;;
  esac
  close_viewer
done

# A link file whose first area is a photo opens the photo.
printf '"cropped.jpg" 0.0 0.0 40 "photo.jpg" 0.0 0 84\n"photo.jpg" 0.0 0.0 40 "cropped.jpg" 0.0 0 84\n' >tour.pan
start viewer "$ZELVO" tour.pan
viewer=$last_pid
wait_window >/dev/null || fail_program "$viewer" viewer "no window for tour.pan"
expect_screen 90 link-file is_green_start "the link file's first area, a photo, is not shown"
close_viewer

# The chooser of a folder with a .360 file, a photo and a picture that is no panorama: the
# .360 file first, then the photo; Right and Enter open the photo.
mkdir folder
cp packed.360 folder/A.360
"$PHOTO" folder/B.jpg 2048 --thumbnail || fail "make-test-photo B.jpg"
cp flat.jpg folder/C.jpg
cd folder
start viewer "$ZELVO"
viewer=$last_pid
wait_window >/dev/null || fail_program "$viewer" viewer "no window for the chooser"
# Pixels of the rectangle W H at X Y that are not the background: file x y w h.
not_background() {
  convert "$1" -crop "$4x$5+$2+$3" +repage -fuzz 3% -transparent '#e5e5e5' -alpha extract \
    -format '%[fx:round(mean*w*h)]' info:
}
# Two thumbnails of 160 x 120 with their shadows and frame: the photo's and the .360 file's.
two_thumbnails() {
  local n
  n=$(not_background "$1" 0 0 1280 400)
  [ "$n" -gt 36000 ] && [ "$n" -lt 50000 ]
}
expect_screen 20 chooser two_thumbnails "the chooser does not show two thumbnails"
xdotool key Right Return
expect_screen 90 chooser-opened loaded "Enter on the photo's thumbnail showed no panorama"
centre_is "$out_dir/chooser-opened.png" "$red" || fail "the photo opened from the chooser is not B.jpg"

# F11 on the photo: B.exe next to it, which alone in an empty folder shows the photo.
xdotool key F11
wait_file B.exe 30 || fail_program "$viewer" viewer "F11 on the photo wrote no B.exe"
close_viewer
cd "$work"
mkdir alone
mv folder/B.exe alone/
cd alone
start exported ./B.exe
viewer=$last_pid
wait_window >/dev/null || fail_program "$viewer" exported "no window for the exported viewer"
exported_shows() { loaded "$1" && centre_is "$1" "$red"; }
wait_screen 30 exported exported_shows || fail_program "$viewer" exported "the exported viewer does not show the photo"
[ "$(ls)" = B.exe ] || fail "the exported viewer wrote files: $(ls)"
kill "$viewer"

pass
