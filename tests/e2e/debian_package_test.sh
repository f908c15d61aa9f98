#!/usr/bin/env bash
# The Debian package, made by CPack from this build with the packaging tools that the set-up
# installs: its file list holds the installed layout under /usr, lintian reports no error,
# and unpacked with dpkg-deb into a temporary folder its viewer shows the demo hall.
source "$(dirname "$0")/lib.sh"
own_instance_scope
build_dir=$(cd "$ZELVO_BIN_DIR/.." && pwd)
cd "$work"
cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  fail "cpack: $(tail -3 "$work/cpack.log")"
deb=$(ls "$work"/package/zelvo_*.deb)
cp "$deb" "$out_dir/"

dpkg-deb -c "$deb" >"$work/listing.txt"
awk '{print $6}' "$work/listing.txt" >"$work/files.txt"
for f in usr/bin/zelvo usr/bin/zelvo-tool \
  usr/lib/zelvo/{zelvo,ui_mask.jpg,ui.jpg,ui_keyboard_mask.jpg,ui_keyboard.jpg,360.pan} \
  usr/share/zelvo/demo/{360_Hall.360,360_Garden.360,360.pan} usr/share/mime/packages/zelvo.xml \
  usr/share/applications/org.zelvo.Zelvo.desktop usr/share/metainfo/org.zelvo.Zelvo.metainfo.xml \
  usr/share/thumbnailers/zelvo.thumbnailer usr/share/icons/hicolor/48x48/apps/zelvo.png \
  usr/share/man/man1/{zelvo,zelvo-tool}.1.gz usr/share/doc/zelvo/copyright \
  usr/share/zelvo/screenshots/zelvo-demo-hall.png; do
  grep -qx "./$f" "$work/files.txt" || fail "the package has no /$f"
done
grep -q '\./usr/bin/zelvo -> \.\./lib/zelvo/zelvo$' "$work/listing.txt" ||
  fail "/usr/bin/zelvo is no relative link to ../lib/zelvo/zelvo"
# Nothing under /usr/local, no maintainer scripts (dpkg's triggers refresh the caches).
! grep -q '^\./usr/local' "$work/files.txt" || fail "the package installs into /usr/local"
control=$(dpkg-deb -I "$deb")
for script in preinst postinst prerm postrm; do
  ! grep -qw "$script" <<<"$control" || fail "the package has a $script script"
done
homepage=$(dpkg-deb -f "$deb" Homepage)
[[ $homepage == https://* ]] || fail "the control file has no Homepage: '$homepage'"
depends=$(dpkg-deb -f "$deb" Depends)
grep -q libsdl2 <<<"$depends" || fail "the dependencies name no SDL2: $depends"
echo "Depends: $depends"

lintian --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1 || true
cp "$work/lintian.txt" "$out_dir/"
if grep -q '^E: ' "$work/lintian.txt"; then fail "lintian: $(grep '^E: ' "$work/lintian.txt" | head -3)"; fi

# Unpacked, the viewer shows the demo from its folder.
dpkg-deb -x "$deb" "$work/unpacked"
# The packaged viewer is the portable image (SDL2 and the C++ runtime inside), which the
# control file names as built using them.
needed=$(readelf -d "$work/unpacked/usr/lib/zelvo/zelvo" | grep NEEDED || true)
! grep -Eq 'libSDL2|libstdc\+\+|libgcc_s' <<<"$needed" ||
  fail "the packaged viewer is not the portable one: $needed"
grep -q '^ *Built-Using: .*libsdl2 (= ' <<<"$control" ||
  fail "the control file names no Built-Using libsdl2: $(grep -i built <<<"$control")"
start_xvfb 1280x1024
isolate_home
cd "$work/unpacked/usr/share/zelvo/demo"
show_hall unpacked "$work/unpacked/usr/bin/zelvo" 360_Hall.360
close_viewer
# The packaged zelvo-tool finds the viewer and its five files where /usr/bin/zelvo leads.
"$work/unpacked/usr/bin/zelvo-tool" export 360_Hall.360 -o "$work/packaged-hall.exe" \
  >/dev/null 2>"$work/export.err" || fail "the packaged zelvo-tool export: $(cat "$work/export.err")"
info=$("$work/unpacked/usr/bin/zelvo-tool" info "$work/packaged-hall.exe")
grep -q "6 entries" <<<"$info" || fail "the packaged tool's viewer: $info"
pass
