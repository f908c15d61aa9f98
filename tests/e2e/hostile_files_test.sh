#!/usr/bin/env bash
# zelvo-tool on hostile files: damaged panorama files (cut, trailers that point anywhere,
# layouts outside the format, faces that are no JPEG or claim huge sides), viewers with a
# damaged Package (counts, sizes, name slots, marker digits), and things that are no files at
# all (/dev/zero, a FIFO, a folder), and every input of the fuzz corpora for the thumbnailer.
# info, unpack, thumbnail and, where the tool has it, render each end
# with one line on stderr, nothing on stdout and status 1, in bounded time and in 256 MiB of
# address space.
#
# render draws with Mesa's software rasterizer; its threads (one per processor) each reserve
# stack address space, which alone passes 256 MiB on a large machine, and Mesa crashes when it
# cannot map memory instead of failing. So render draws here on the calling thread only.
#
# A sanitizer build reserves terabytes of address space for its shadow memory and runs several
# times slower: there the address-space limit is left out and ten seconds are allowed.
source "$(dirname "$0")/lib.sh"
cd "$work"

# The time allowed is a guard against hangs and unbounded work, not a speed test: a refusal
# takes milliseconds, and a loaded machine must not turn it into a failure.
limit_kb=$((256 * 1024))
seconds=10
limited=1
# (In a shell of its own, so that a sanitizer runtime that cannot start is not reported here.)
if ! bash -c 'ulimit -v "$1" && "$2" --version; exit $?' _ "$limit_kb" "$TOOL" >/dev/null 2>&1; then
  limited=0
  seconds=20
fi
has_render=0
"$TOOL" --help 2>&1 | grep -q '^  render ' && has_render=1
export LIBGL_ALWAYS_SOFTWARE=1 LP_NUM_THREADS=0

#-----------------------------------------------------------------------------------------------
# Kinds of damage (the bytes are written with poke and poke32 of lib.sh)
#-----------------------------------------------------------------------------------------------

damaged() {  # NAME FROM: a copy to damage
  cp "$2" "$1"
  case "$1" in
    *.exe) package_damaged+=("$1") ;;
    *) damaged_files+=("$1") ;;
  esac
}
# What each kind of damage is refused by: every reader refuses a damaged panorama and what is
# no file at all; a damaged Package or thumbnail still leaves a panorama to draw (the viewer
# shows it too), so render is not asked to refuse those; only a decode finds damaged faces.
damaged_files=()       # info, unpack, render
package_damaged=()     # info, unpack
thumbnails_damaged=()  # info, unpack
faces_damaged=()       # render

#-----------------------------------------------------------------------------------------------
# The files
#-----------------------------------------------------------------------------------------------

# A sound cube of six 32 x 32 faces and a viewer exported for it.
for face in front right back left up down; do convert -size 32x32 "xc:#4080c0" "$face.jpg"; done
"$TOOL" pack -o cube.360 front.jpg right.jpg back.jpg left.jpg up.jpg down.jpg >/dev/null ||
  fail "pack of the sound cube"
"$TOOL" info cube.360 >/dev/null || fail "info of the sound cube"
"$TOOL" export cube.360 -o viewer.exe >/dev/null || fail "export of the sound cube"
"$TOOL" info viewer.exe >/dev/null || fail "info of the sound viewer"
n=$(stat -c %s cube.360)
face=$(stat -c %s front.jpg)
sof=$(LC_ALL=C grep -obUaP '\xff\xc0' front.jpg | head -1 | cut -d: -f1)
image=$(stat -c %s "$ZELVO")  # the viewer's image length: its Package starts here

# Panorama files. The data: header word, W, offsets 1..6 (words 2 to 7), faces from byte 32.
: >empty.360
damaged_files+=(empty.360)
head -c 11 cube.360 >eleven.360
head -c 12 /dev/zero >zeros.360
damaged_files+=(eleven.360 zeros.360)
damaged cut.360 cube.360
truncate -s -1 cut.360
damaged magic.360 cube.360
poke magic.360 $((n - 12)) scrambled 0x33 0x36 0x30 0x20
damaged data-huge.360 cube.360
poke32 data-huge.360 $((n - 4)) scrambled 0x7FFFFFFF
damaged data-negative.360 cube.360
poke32 data-negative.360 $((n - 4)) scrambled -1
damaged thumbnail-huge.360 cube.360
poke32 thumbnail-huge.360 $((n - 8)) scrambled $((n - 12))
damaged thumbnail-negative.360 cube.360
poke32 thumbnail-negative.360 $((n - 8)) scrambled -100
cp cube.360 thumbnail-no-jpeg.360
poke32 thumbnail-no-jpeg.360 $((n - 8)) scrambled 5
thumbnails_damaged+=(thumbnail-no-jpeg.360)
damaged tile-count.360 cube.360
poke32 tile-count.360 4 scrambled 7
damaged image-count-huge.360 cube.360
poke32 image-count-huge.360 4 scrambled 6
poke32 image-count-huge.360 8 scrambled 0x7FFFFFFF
damaged image-count-27.360 cube.360
poke32 image-count-27.360 4 scrambled 26
poke32 image-count-27.360 8 scrambled 27
damaged offsets-decrease.360 cube.360
poke32 offsets-decrease.360 12 scrambled 3
damaged offset-huge.360 cube.360
poke32 offset-huge.360 28 scrambled 0x7FFFFFFF
damaged face-no-jpeg.360 cube.360
poke face-no-jpeg.360 32 scrambled 0 0 0 0 0 0 0 0
# A header and a trailer with nothing between them.
{ head -c 32 cube.360; tail -c 12 cube.360; } >header-only.360
poke32 header-only.360 36 scrambled 0   # thumbnail length
poke32 header-only.360 40 scrambled 32  # data length
damaged_files+=(header-only.360)

# Faces that only a decode finds out: a side that is not square, sides far larger than the data
# (a decode buffer of 768 MiB asked for), sides above any decode buffer, data cut short.
faced() {
  cp cube.360 "$1"
  faces_damaged+=("$1")
}
faced face-oblong.360
poke face-oblong.360 $((32 + sof + 5)) scrambled 0 16 0 32
faced face-16384.360
poke face-16384.360 $((32 + sof + 5)) scrambled 0x40 0 0x40 0
faced face-20000.360
poke face-20000.360 $((32 + sof + 5)) scrambled 0x4E 0x20 0x4E 0x20
faced face-cut.360
poke face-cut.360 $((32 + face / 2)) scrambled $(for ((i = 0; i < face / 2; i++)); do echo 0; done)

# Viewers: count, sizes (6 of them from image + 4), name slots (from image + 28), marker digits.
damaged count-huge.exe viewer.exe
poke32 count-huge.exe "$image" plain 0x7FFFFFFF
damaged count-negative.exe viewer.exe
poke32 count-negative.exe "$image" plain -1
damaged size-negative.exe viewer.exe
poke32 size-negative.exe $((image + 8)) plain -4096
damaged size-huge.exe viewer.exe
poke32 size-huge.exe $((image + 12)) plain 0x7FFFFFF0
damaged slot-unended.exe viewer.exe
poke slot-unended.exe $((image + 28)) plain $(for ((i = 0; i < 260; i++)); do echo 0x41; done)
marker=$(grep -obUa "GEBATAD_[0-9]\{8\}" viewer.exe | head -1 | cut -d: -f1)
damaged digits-past-end.exe viewer.exe
printf '99999999' | dd of=digits-past-end.exe bs=1 seek=$((marker + 8)) conv=notrunc status=none
damaged digits-before-marker.exe viewer.exe
printf '00000005' | dd of=digits-before-marker.exe bs=1 seek=$((marker + 8)) conv=notrunc status=none

# No files at all.
mkfifo fifo.360
mkdir folder.360
damaged_files+=(/dev/zero fifo.360 folder.360)

#-----------------------------------------------------------------------------------------------
# The checks
#-----------------------------------------------------------------------------------------------

# Runs the tool within the limits; sets $status.
run_limited() {
  status=0
  if [ "$limited" = 1 ]; then
    (ulimit -v "$limit_kb" && exec timeout -s KILL "$seconds" "$TOOL" "$@") >out.txt 2>err.txt ||
      status=$?
  else
    timeout -s KILL "$seconds" "$TOOL" "$@" >out.txt 2>err.txt || status=$?
  fi
}

# One refusal: status 1 (not a crash, a kill by the timeout or a sanitizer's report), one
# line on stderr, nothing on stdout, nothing written.
refused() {
  local what=$1 file=$2
  [ "$status" = 1 ] || fail "$what $file: status $status (137: killed after ${seconds}s); $(head -3 err.txt)"
  [ ! -s out.txt ] || fail "$what $file printed: $(head -3 out.txt)"
  [ "$(wc -l <err.txt)" = 1 ] || fail "$what $file: not one line: $(head -5 err.txt)"
  grep -q "^zelvo-tool $what: " err.txt || fail "$what $file: $(cat err.txt)"
}

for file in "${damaged_files[@]}" "${package_damaged[@]}" "${thumbnails_damaged[@]}"; do
  run_limited info "$file"
  refused info "$file"
  run_limited info --json "$file"
  refused info "$file"
  rm -rf unpacked
  run_limited unpack "$file" unpacked
  refused unpack "$file"
  [ ! -e unpacked ] || fail "unpack $file left a folder"
done

if [ "$has_render" = 1 ]; then
  for file in "${damaged_files[@]}" "${faces_damaged[@]}"; do
    rm -f view.png
    run_limited render "$file" -o view.png --size 64x48
    refused render "$file"
    [ ! -e view.png ] || fail "render $file wrote a picture"
  done
  run_limited render cube.360 -o view.png --size 64x48
  [ "$status" = 0 ] && [ -s view.png ] || fail "render of the sound cube: $(cat err.txt)"
fi

# The thumbnailer takes what render takes; it draws on the processor, so no display either.
for file in "${damaged_files[@]}"; do
  rm -f thumb.png
  run_limited thumbnail -s 128 "$file" thumb.png
  refused thumbnail "$file"
  [ ! -e thumb.png ] || fail "thumbnail $file wrote a picture"
  [ -z "$(ls -A | grep '^thumb\.png\.tmp')" ] || fail "thumbnail $file left a temporary file"
done
# Every input of the fuzz corpora, as a file manager might hand it over: refused in one line
# with no picture, or, for the few sound panoramas among the seeds, a whole thumbnail.
corpus_refused=0
for file in "$ZELVO_SOURCE_DIR"/fuzz/corpus/*/*; do
  rm -f thumb.png
  run_limited thumbnail -s 128 "$file" thumb.png
  if [ "$status" = 0 ]; then
    [ "$(identify -format %w thumb.png)" = 128 ] || fail "thumbnail of corpus file $file: no whole PNG"
    continue
  fi
  refused thumbnail "$file"
  [ ! -e thumb.png ] || fail "thumbnail of corpus file $file wrote a picture"
  corpus_refused=$((corpus_refused + 1))
done
echo "thumbnail: $corpus_refused corpus files refused"
run_limited thumbnail -s 128 cube.360 thumb.png
[ "$status" = 0 ] && [ -s thumb.png ] || fail "thumbnail of the sound cube: $(cat err.txt)"
run_limited thumbnail -s 128 viewer.exe thumb.png
[ "$status" = 0 ] && [ -s thumb.png ] || fail "thumbnail of the sound viewer: $(cat err.txt)"

# The limits leave room for sound files: the sound cube and viewer pass under them.
run_limited info cube.360
[ "$status" = 0 ] || fail "info of the sound cube within the limits: status $status"
run_limited info viewer.exe
[ "$status" = 0 ] || fail "info of the sound viewer within the limits: status $status"
pass
