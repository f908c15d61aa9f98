#!/usr/bin/env bash
# Photos and panoramas crafted as an attacker would (make-test-photo --hostile, each named for
# the fault it is made for: placements past an int or of hundreds of gigapixels, start angles
# whose difference is no number, a thumbnail claiming 65500 x 32750 pixels, progressive JPEGs
# whose coefficients take gigabytes or whose scans take minutes), through every reader of the
# photo path, with a sound photo among them:
# - zelvo-tool thumbnail ends with status 0 (a whole PNG) or 1 (one line, no PNG) within 2 s
#   and 1 GiB of address space;
# - info, render and pack --equirect end with status 0 or 1 within 10 s, without a signal;
# - the viewer survives each of them, and the chooser a folder of them, and Escape still ends
#   it.
# The time limits are hang guards: each of these files took from tens of seconds to minutes, or
# gigabytes, before they were bounded.
#
# A sanitizer build reserves terabytes of address space for its shadow memory and runs several
# times slower: there the address-space limit is left out and ten seconds are allowed.
source "$(dirname "$0")/lib.sh"
cd "$work"
PHOTO="$ZELVO_TEST_BIN_DIR/make-test-photo"

mkdir crafted
"$PHOTO" --hostile crafted || fail "make-test-photo --hostile"
"$PHOTO" crafted/sound.jpg 1024 --thumbnail --progressive || fail "make-test-photo sound.jpg"
files=(crafted/*)
[ "${#files[@]}" -ge 10 ] || fail "only ${#files[@]} crafted files"

limit_kb=$((1024 * 1024))
thumbnail_seconds=2
seconds=10
limited=1
if ! bash -c 'ulimit -v "$1" && "$2" --version; exit $?' _ "$limit_kb" "$TOOL" >/dev/null 2>&1; then
  limited=0
  thumbnail_seconds=10
fi
export LIBGL_ALWAYS_SOFTWARE=1

# Runs the tool under a time limit (and the address-space limit when $2 is "limited"); sets
# $status.
run() {
  local limit=$1 memory=$2
  shift 2
  status=0
  if [ "$memory" = limited ] && [ "$limited" = 1 ]; then
    (ulimit -v "$limit_kb" && exec timeout -s KILL "$limit" "$TOOL" "$@") >out.txt 2>err.txt ||
      status=$?
  else
    timeout -s KILL "$limit" "$TOOL" "$@" >out.txt 2>err.txt || status=$?
  fi
}

# Status 0, or 1 with one line on stderr naming the command (info: one for each damage it
# finds); anything else (a signal, 137 for a kill by the time limit, a sanitizer's report)
# fails.
ended() {
  local what=$1 file=$2 lines=1
  [ "$what" != info ] || lines=$(wc -l <err.txt)
  case $status in
    0) ;;
    1)
      [ "$lines" -ge 1 ] && [ "$(wc -l <err.txt)" = "$lines" ] && [ "$(grep -c "^zelvo-tool $what: " err.txt)" = "$lines" ] ||
        fail "$what $file: not one line: $(head -5 err.txt)"
      ;;
    *) fail "$what $file: status $status (137: killed after its time limit); $(head -3 err.txt)" ;;
  esac
}

refused=0
for file in "${files[@]}"; do
  name=$(basename "$file")
  rm -f thumb.png
  run "$thumbnail_seconds" limited thumbnail -s 128 "$file" thumb.png
  ended thumbnail "$name"
  if [ "$status" = 0 ]; then
    [ "$(identify -format %w thumb.png)" = 128 ] || fail "thumbnail $name: no whole PNG"
  else
    [ ! -e thumb.png ] && [ -z "$(ls | grep '^thumb\.png')" ] || fail "thumbnail $name wrote a file"
    refused=$((refused + 1))
  fi
  echo "thumbnail $name: $status $(cat err.txt)"

  run "$seconds" unlimited info "$file"
  ended info "$name"
  rm -f view.png
  run "$seconds" unlimited render "$file" -o view.png --size 64x48
  ended render "$name"
  [ "$status" = 0 ] || [ ! -e view.png ] || fail "render $name refused and wrote a picture"
  case $name in
    *.jpg)
      rm -f packed.360
      run "$seconds" unlimited pack --equirect "$file" -o packed.360
      ended pack "$name"
      [ "$status" = 0 ] || [ ! -e packed.360 ] || fail "pack $name refused and wrote a file"
      ;;
  esac
done
[ "$refused" -lt "${#files[@]}" ] || fail "even the sound photo was refused"
run "$thumbnail_seconds" limited thumbnail -s 128 crafted/sound.jpg thumb.png
[ "$status" = 0 ] || fail "the sound photo's thumbnail: $(cat err.txt)"

# The viewer: each file shown, or refused with one line on stderr and, for a photo, the same
# words on screen (a line of dark letters across its middle, on the background or, for a
# ".360" file, on the veil over its tiles), the viewer still running and ended by Escape
# (twice: the words take the first).
start_xvfb 1280x1024
start_holding_view
background='r > 215 && r < 240 && g > 215 && g < 240 && b > 215 && b < 240'
has_words_on() {
  region_is "$1" 0 0 1280 400 "$2" && [ "$(dark_pixels "$1" 0 480 1280 60)" -gt 200 ] &&
    [ "$(dark_pixels "$1" 0 480 1280 60)" -lt 20000 ]
}
has_words() { has_words_on "$1" "$background"; }
# A ".360" file whose first face is refused has its tiles laid out already: the words lie on
# the veil over them, at least mid grey whatever the tiles show.
veiled='r >= 120 && g >= 120 && b >= 120'
has_veiled_words() { has_words_on "$1" "$veiled"; }
for file in "${files[@]}"; do
  name=$(basename "$file")
  start viewer "$ZELVO" "$file"
  viewer=$last_pid
  wait_window >/dev/null || fail_program "$viewer" viewer "no window for $name"
  sleep 1.5
  is_own_child "$viewer" && [ -n "$(viewer_windows)" ] ||
    fail_program "$viewer" viewer "the viewer did not survive $name"
  if [ -s "$work/viewer.err" ]; then
    [ "$(wc -l <"$work/viewer.err")" = 1 ] && grep -q "^zelvo: " "$work/viewer.err" ||
      fail "$name: not one line on stderr: $(head -5 "$work/viewer.err")"
    case $name in
      *.jpg) expect_screen 20 "unshown-${name%.*}" has_words "no words on screen for $name" ;;
      *.360) expect_screen 20 "unshown-${name%.*}" has_veiled_words "no words on screen for $name" ;;
    esac
  fi
  xdotool key Escape
  sleep 0.3
  is_own_child "$viewer" && xdotool key Escape
  wait_exit "$viewer" 10
  [ "$exit_status" = 0 ] || fail "the viewer on $name ended with $exit_status: $(head -3 "$work/viewer.err")"
  echo "viewer $name: $(cat "$work/viewer.err")"
done

# The chooser of a folder of them: each photo's thumbnail made (from the thumbnail it carries
# when that is one) or left out, the chooser still running and ended by Escape.
mkdir chooser
cp crafted/*.jpg chooser/
cd chooser
start viewer "$ZELVO"
viewer=$last_pid
wait_window >/dev/null || fail_program "$viewer" viewer "no window for the chooser"
sleep 3
is_own_child "$viewer" && [ -n "$(viewer_windows)" ] ||
  fail_program "$viewer" viewer "the chooser did not survive the crafted photos"
# The first Escape puts the chooser away, the second ends the viewer.
xdotool key Escape
sleep 0.3
xdotool key Escape
wait_exit "$viewer" 10
[ "$exit_status" = 0 ] || fail "the chooser ended with $exit_status: $(head -3 "$work/viewer.err")"
cd "$work"
pass
