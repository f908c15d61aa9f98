#!/usr/bin/env bash
# zelvo-tool info and unpack on what people point them at: a panorama file, the viewer without
# a Package, a viewer with one (laid out here byte by byte: the program, then count, sizes,
# masked name slots and entries), and files that are none of these or are damaged, which get
# one line on stderr, status 1 and nothing written.
source "$(dirname "$0")/lib.sh"
cd "$work"
demo="$ZELVO_BIN_DIR/demo"

# The viewer as built carries no Package.
"$TOOL" info "$ZELVO" >plain.txt || fail "info of the viewer"
grep -q ": viewer$" plain.txt || fail "kind: $(head -1 plain.txt)"
grep -q "^package: none (marker digits 00000000" plain.txt || fail "$(cat plain.txt)"
grep -q "^panorama: none$" plain.txt || fail "a plain viewer holds no panorama"

# A viewer with a Package: the program with its digits set to its length, then two entries.
le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))\\x$(printf %02x $((($1 >> 16) & 255)))\\x$(printf %02x $((($1 >> 24) & 255)))"; }
slot() {  # a 260-byte name slot, every byte XORed with 0xA5
  local name=$1 i c
  for ((i = 0; i < ${#name}; i++)); do
    c=$(printf %d "'${name:i:1}")
    printf "\\x$(printf %02x $((c ^ 0xA5)))"
  done
  for ((i = ${#name}; i < 260; i++)); do printf '\xa5'; done
}
length=$(stat -c %s "$ZELVO")
marker=$(grep -obUa "GEBATAD_00000000" "$ZELVO" | head -1 | cut -d: -f1)
cp "$ZELVO" viewer
printf '%08d' "$length" | dd of=viewer bs=1 seek=$((marker + 8)) conv=notrunc status=none
printf '"360_Hall.360" 35.5 -4 40 "Garden" 180 0 84\n' >links.pan
hall_size=$(stat -c %s "$demo/360_Hall.360")
{
  le32 2
  le32 "$(stat -c %s links.pan)"
  le32 "$hall_size"
  slot 360.pan
  slot 360_Hall.360
  cat links.pan "$demo/360_Hall.360"
} >>viewer
"$TOOL" info viewer >viewer.txt || fail "info of a viewer with a Package: $(cat viewer.txt)"
digits=$(printf '%08d' "$length")
grep -q "^package: marker digits $digits at offset $marker, image $length bytes, 2 entries$" viewer.txt ||
  fail "package line: $(grep package viewer.txt)"
first=$((length + 4 + 2 * 264))
grep -q "^  entry 0: 360.pan, $(stat -c %s links.pan) bytes at offset $first$" viewer.txt || fail "entry 0"
hall_at=$((first + $(stat -c %s links.pan)))
grep -q "^  entry 1: 360_Hall.360, $hall_size bytes at offset $hall_at$" viewer.txt || fail "entry 1"
# Its last entry is a panorama, so the viewer itself ends with that panorama's trailer.
grep -q "data offset $hall_at$" viewer.txt || fail "panorama offset: $(grep trailer viewer.txt)"
"$TOOL" info --json viewer | grep -q "\"markerDigits\": \"$digits\"" || fail "json digits"
"$TOOL" unpack viewer faces || fail "unpack of the viewer"
"$TOOL" unpack "$demo/360_Hall.360" direct
cmp -s faces/front.jpg direct/front.jpg || fail "faces out of the viewer differ"
cp viewer saver.scr
"$TOOL" info saver.scr | grep -q "^saver.scr: screen saver$" || fail "a .scr copy is a screen saver"

# Files that are none of ours, and damaged ones.
cp "$demo/360_Hall.360" cut.360
truncate -s -1 cut.360
cp "$demo/360_Hall.360" header.360
# Offset 2 becomes 0 (stored scrambled: s(0) = 5C), below offset 1.
printf '\x5c\x5c\x5c\x5c' | dd of=header.360 bs=1 seek=12 conv=notrunc status=none
cp viewer count.exe
printf '\xff\xff\xff\x7f' | dd of=count.exe bs=1 seek="$length" conv=notrunc status=none
cp viewer slot.exe
head -c 260 /dev/zero | tr '\0' x | dd of=slot.exe bs=1 seek=$((length + 12)) conv=notrunc status=none
: >empty.360
convert -size 16x16 xc:red plain.jpg
check_refused() {
  local file=$1 expect=$2 status=0
  "$TOOL" info "$file" >out.txt 2>err.txt || status=$?
  [ "$status" = 1 ] || fail "info $file: status $status"
  [ ! -s out.txt ] || fail "info $file printed: $(cat out.txt)"
  [ "$(wc -l <err.txt)" = 1 ] && grep -q "$expect" err.txt || fail "info $file: $(cat err.txt)"
  status=0
  "$TOOL" unpack "$file" "unpacked-$file" 2>err.txt || status=$?
  [ "$status" = 1 ] || fail "unpack $file: status $status"
  [ ! -e "unpacked-$file" ] || fail "unpack $file wrote a folder"
}
check_refused "$demo/360.pan" "neither a panorama file nor a viewer nor a screen saver"
check_refused plain.jpg "neither a panorama file nor a viewer nor a screen saver"
check_refused empty.360 "neither a panorama file nor a viewer nor a screen saver"
check_refused cut.360 "neither a panorama file nor a viewer nor a screen saver"
check_refused header.360 "damaged panorama: offset 2 decreases"
check_refused count.exe "damaged Package: the entry count does not fit the file"
check_refused slot.exe "damaged Package: a name slot is damaged"
check_refused missing.360 "cannot be opened"

# Damage that only the viewer and render find out: info names every one and ends with 1. A cube
# of 32-pixel faces whose first face claims 16 x 32 pixels and whose second face's coded data
# ends at once after its scan header (the faces start at byte 32 of the data, one after the
# other; a scan header of three components is 14 bytes long).
for f in front right back left up down; do convert -size 32x32 "xc:#4080c0" "$f.jpg"; done
"$TOOL" pack -o cube.360 front.jpg right.jpg back.jpg left.jpg up.jpg down.jpg >/dev/null
face=$(stat -c %s front.jpg)
sof=$(LC_ALL=C grep -obUaP '\xff\xc0' front.jpg | head -1 | cut -d: -f1)
sos=$(LC_ALL=C grep -obUaP '\xff\xda' front.jpg | head -1 | cut -d: -f1)
cp cube.360 faces.360
poke faces.360 $((32 + sof + 5)) scrambled 0 32 0 16
poke faces.360 $((32 + face + sos + 14)) scrambled 0xFF 0xD9
status=0
"$TOOL" info faces.360 >out.txt 2>err.txt || status=$?
[ "$status" = 1 ] || fail "info of faces that do not load: status $status; $(cat out.txt)"
[ ! -s out.txt ] || fail "info of faces that do not load printed: $(cat out.txt)"
grep -q "image 0 is not square (16 x 32)" err.txt || fail "info did not name the oblong face: $(cat err.txt)"
grep -q "image 1 does not decode" err.txt || fail "info did not name the cut face: $(cat err.txt)"
[ "$(wc -l <err.txt)" = 2 ] || fail "info named more than the two damaged faces: $(cat err.txt)"

# A viewer whose last entry, its panorama, lost its trailer: the viewer cannot show it.
cp viewer trailer.exe
printf 'XXXX' | dd of=trailer.exe bs=1 seek=$(($(stat -c %s trailer.exe) - 12)) conv=notrunc status=none
status=0
"$TOOL" info trailer.exe >out.txt 2>err.txt || status=$?
[ "$status" = 1 ] || fail "info of a viewer whose panorama lost its trailer: status $status; $(cat out.txt)"
grep -q "the last entry 360_Hall.360 does not end with a panorama trailer" err.txt ||
  fail "info of a viewer whose panorama lost its trailer: $(cat err.txt)"

# unpack into something that is no folder.
: >not-a-folder
status=0
"$TOOL" unpack "$demo/360_Hall.360" not-a-folder 2>err.txt || status=$?
[ "$status" = 1 ] && grep -q "not-a-folder: not a folder$" err.txt || fail "unpack into a file: $status $(cat err.txt)"

pass
