#!/usr/bin/env bash
# zelvo-tool export as a user runs it: the new viewer lies next to the panorama (or where -o
# says), runs, carries the zelvo image with its own length in the marker and ends with the
# panorama; every refusal says why on standard error, writes nothing and keeps an earlier
# viewer of the same name.
source "$(dirname "$0")/lib.sh"
cd "$work"

# A real panorama: six one-colour faces packed by the tool.
mkdir -p faces pano out
for face in front right back left up down; do
  convert -size 32x32 "xc:#4080c0" "faces/$face.jpg"
done
hall=$'360x180\xc2\xb0 Hall'
"$TOOL" pack -o "pano/$hall.360" faces/{front,right,back,left,up,down}.jpg >/dev/null ||
  fail "pack"

# Next to the panorama, named after it, mode 755, the absolute path on standard output.
target=$("$TOOL" export "pano/$hall.360" 2>"$work/err") || fail "export: $(cat "$work/err")"
[ "$target" = "$work/pano/$hall.exe" ] || fail "target is '$target'"
[ "$(stat -c %a "$target")" = 755 ] || fail "mode $(stat -c %a "$target")"
[ "$(ls -A pano | wc -l)" = 2 ] || fail "left behind: $(ls -A pano)"

# The zelvo image with its length in the marker, the five files of the build folder, then the
# panorama byte for byte at the very end.
length=$(stat -c %s "$ZELVO")
info=$("$TOOL" info "$target")
grep -q "marker digits $(printf %08d "$length") .*image $length bytes, 6 entries" <<<"$info" ||
  fail "marker: $info"
for entry in "0: ui_mask.jpg" "1: ui.jpg" "2: ui_keyboard_mask.jpg" "3: ui_keyboard.jpg" \
  "4: 360.pan" "5: $hall.360"; do
  grep -q "entry $entry," <<<"$info" || fail "no entry $entry: $info"
done
size360=$(stat -c %s "pano/$hall.360")
tail -c "$size360" "$target" | cmp -s - "pano/$hall.360" || fail "the panorama is not last"
"$target" --version | grep -q "^zelvo " || fail "the exported viewer does not run"

# -o names the file, relative to where the tool was started.
"$TOOL" export "pano/$hall.360" -o out/gift.exe >/dev/null || fail "export -o"
cmp -s out/gift.exe "$target" || fail "-o wrote something else"

# A second panorama whose name ends the same way: "Unable to find", the earlier viewer kept.
cp "pano/$hall.360" "pano/Old $hall.360"
before=$(md5sum <"$target")
if "$TOOL" export "pano/$hall.360" 2>"$work/err"; then fail "an ambiguous panorama exported"; fi
grep -qx "zelvo-tool export: Unable to find: $hall.360" "$work/err" || fail "$(cat "$work/err")"
[ "$(md5sum <"$target")" = "$before" ] || fail "the earlier viewer changed"
rm "pano/Old $hall.360"

# A target that cannot be written: "Unable to write" with its path, nothing left behind.
mkdir "out/taken.exe"
if "$TOOL" export "pano/$hall.360" -o out/taken.exe 2>"$work/err"; then fail "wrote a folder"; fi
grep -qx "zelvo-tool export: Unable to write: $work/out/taken.exe" "$work/err" ||
  fail "$(cat "$work/err")"
[ "$(ls -A out | wc -l)" = 2 ] || fail "left behind: $(ls -A out)"

# The five files are the ones next to the viewer the tool copies: each must be there once.
mkdir bare
cp "$TOOL" "$ZELVO" bare/
if bare/zelvo-tool export "pano/$hall.360" 2>"$work/err"; then fail "exported without files"; fi
grep -qx "zelvo-tool export: Unable to find: ui_mask.jpg" "$work/err" || fail "$(cat "$work/err")"
cp "$ZELVO_BIN_DIR"/{ui_mask.jpg,ui.jpg,ui_keyboard_mask.jpg,ui_keyboard.jpg,360.pan} bare/
cp bare/ui.jpg bare/old_ui.jpg
if bare/zelvo-tool export "pano/$hall.360" 2>"$work/err"; then fail "exported with old_ui.jpg"; fi
grep -qx "zelvo-tool export: Unable to find: ui.jpg" "$work/err" || fail "$(cat "$work/err")"
rm bare/old_ui.jpg
rm bare/360.pan
if bare/zelvo-tool export "pano/$hall.360" 2>"$work/err"; then fail "exported without 360.pan"; fi
grep -qx "zelvo-tool export: Unable to find: 360.pan" "$work/err" || fail "$(cat "$work/err")"
[ "$(ls -A pano | wc -l)" = 2 ] || fail "a failed export wrote into pano: $(ls -A pano)"

# The image is the plain viewer: never the tool, never a viewer that carries a Package.
mkdir lonely
cp "$TOOL" lonely/
if lonely/zelvo-tool export "pano/$hall.360" 2>"$work/err"; then fail "no viewer, yet exported"; fi
grep -q "no viewer to copy" "$work/err" || fail "$(cat "$work/err")"
cp "$target" lonely/zelvo
if lonely/zelvo-tool export "pano/$hall.360" 2>"$work/err"; then fail "copied a packaged viewer"; fi
grep -q "already carries a Package" "$work/err" || fail "$(cat "$work/err")"

# Something that is no panorama is refused before anything is looked for.
if "$TOOL" export faces/front.jpg 2>"$work/err"; then fail "exported a JPEG"; fi
grep -q "does not end with a panorama trailer" "$work/err" || fail "$(cat "$work/err")"
[ ! -e faces/front.exe ] || fail "a viewer for a JPEG"
pass
