#!/usr/bin/env bash
# Zelvo installed as a user installs it, into a temporary DESTDIR: the layout, each desktop
# file clean under its ecosystem's validator, the desktop finding the panorama type and the
# viewer's entry for the installed demo, the thumbnailer's Exec line run as a file manager
# runs it (its PNG against `zelvo-tool render` of the start view), and the installed bin/zelvo
# showing the demo hall, F11 from it writing a viewer that works (into the user's pictures) and
# F5 installing the screen saver, neither writing into the installation: through the link, the
# program finds its own folder and the five files there.
source "$(dirname "$0")/lib.sh"
own_instance_scope
build_dir=$(cd "$ZELVO_BIN_DIR/.." && pwd)
root="$work/root"
DESTDIR="$root" cmake --install "$build_dir" --prefix /usr/local >"$work/install.log" 2>&1 ||
  fail "cmake --install: $(tail -3 "$work/install.log")"
prefix="$root/usr/local"
share="$prefix/share"

# The layout: the viewer with its five files, the relative link, the tool, the demo.
for f in lib/zelvo/{zelvo,ui_mask.jpg,ui.jpg,ui_keyboard_mask.jpg,ui_keyboard.jpg,360.pan} \
  bin/zelvo-tool share/zelvo/demo/{360_Hall.360,360_Garden.360,360.pan} \
  share/mime/packages/zelvo.xml share/applications/org.zelvo.Zelvo.desktop \
  share/metainfo/org.zelvo.Zelvo.metainfo.xml share/thumbnailers/zelvo.thumbnailer \
  share/icons/hicolor/{16x16,48x48,256x256,512x512}/apps/zelvo.png \
  share/icons/hicolor/scalable/apps/zelvo.svg share/man/man1/{zelvo,zelvo-tool}.1.gz; do
  [ -s "$prefix/$f" ] || fail "the install has no $f"
done
[ "$(readlink "$prefix/bin/zelvo")" = ../lib/zelvo/zelvo ] ||
  fail "bin/zelvo links to \"$(readlink "$prefix/bin/zelvo")\", not ../lib/zelvo/zelvo"
[ "$(identify -format %wx%h "$share/icons/hicolor/512x512/apps/zelvo.png")" = 512x512 ] ||
  fail "the 512 icon is not 512 x 512"
# A DESTDIR install leaves the caches to whoever installs for real.
[ ! -e "$share/mime/mime.cache" ] || fail "a DESTDIR install refreshed the MIME database"

# The validators of each file's own ecosystem.
cp -r "$share/mime" "$work/mime"
update-mime-database -V "$work/mime" >"$work/mime.log" 2>&1 || fail "update-mime-database: $(cat "$work/mime.log")"
if grep -i -E "warning|error|unknown" "$work/mime.log"; then fail "update-mime-database warns: $(grep -i -E 'warning|error|unknown' "$work/mime.log" | head -3)"; fi
out=$(desktop-file-validate "$share/applications/org.zelvo.Zelvo.desktop" 2>&1) ||
  fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate: $out"
out=$(appstreamcli validate --no-net "$share/metainfo/org.zelvo.Zelvo.metainfo.xml" 2>&1) ||
  fail "appstreamcli validate: $out"
for page in zelvo zelvo-tool; do
  out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$share/man/man1/$page.1.gz" 2>&1 >/dev/null)
  [ -z "$out" ] || fail "man --warnings $page: $out"
done
# Every command and option of today is in the manual pages.
tool_page=$(zcat "$share/man/man1/zelvo-tool.1.gz" | sed 's/\\-/-/g')
for word in pack info unpack render thumbnail export --equirect --face-size --quality \
  --thumbnail-size --json --yaw --pitch --fov --size; do
  grep -q -- "$word" <<<"$tool_page" ||
    fail "zelvo-tool(1) does not mention $word"
done

# The desktop, pointed at the install, knows the type and the viewer's entry (xdg-mime
# outside a desktop session asks shared-mime-info through File::MimeInfo's mimetype).
export XDG_DATA_HOME="$work/data-home" XDG_DATA_DIRS="$share"
mkdir -p "$XDG_DATA_HOME"
update-mime-database "$share/mime"
update-desktop-database "$share/applications"
demo="$share/zelvo/demo"
type=$(xdg-mime query filetype "$demo/360_Hall.360")
[ "$type" = application/x-zelvo-panorama ] || fail "xdg-mime gives \"$type\" for the demo"
entry=$(xdg-mime query default application/x-zelvo-panorama)
[ "$entry" = org.zelvo.Zelvo.desktop ] || fail "xdg-mime's default for the type is \"$entry\""

# The thumbnailer's Exec line with %s, %i and %o replaced as a file manager replaces them,
# and the installed tool on the PATH, with no display.
exec_line=$(sed -n 's/^Exec=//p' "$share/thumbnailers/zelvo.thumbnailer")
size=256
command=${exec_line//%s/$size}
command=${command//%i/\'$demo/360_Hall.360\'}
command=${command//%o/\'$work/thumb.png\'}
(unset DISPLAY WAYLAND_DISPLAY; PATH="$prefix/bin:$PATH" eval "$command") ||
  fail "the thumbnailer's command failed: $command"
[ "$(identify -format %wx%h "$work/thumb.png")" = 256x205 ] ||
  fail "the thumbnail is $(identify -format %wx%h "$work/thumb.png"), not 256x205"
LIBGL_ALWAYS_SOFTWARE=1 "$prefix/bin/zelvo-tool" render "$demo/360_Hall.360" -o "$work/view.png" \
  --size 256x205 || fail "zelvo-tool render of the start view failed"
psnr=$(compare -metric PSNR "$work/thumb.png" "$work/view.png" null: 2>&1 || true)
cp "$work/thumb.png" "$out_dir/thumbnail.png"
cp "$work/view.png" "$out_dir/render.png"
echo "thumbnail against render of the start view: PSNR $psnr dB"
awk -v p="$psnr" 'BEGIN { exit !(p + 0 >= 22) }' || fail "the thumbnail differs from the start view: PSNR $psnr dB"

# The installed viewer on the installed demo: the hall, then F11 writes a viewer that works,
# into Zelvo/ of the user's pictures (the demo's folder belongs to the installation), and
# nothing into the installation, root though the test may be.
start_xvfb 1280x1024
isolate_home
find "$root" | sort >"$work/installed.before"
cd "$demo"
show_hall installed "$prefix/bin/zelvo" 360_Hall.360
saved="$home/Pictures/Zelvo/360_Hall.exe"
export_with_f11 "$win" "$saved" ||
  fail "F11 in the installed viewer wrote no viewer; $(cat "$work/installed.err")"
grep -q "viewer saved as $saved" "$work/installed.err" ||
  fail "the viewer did not say where the export went: $(cat "$work/installed.err")"
close_viewer
mkdir "$work/alone"
mv "$saved" "$work/alone/"
cd "$work/alone"
show_hall exported ./360_Hall.exe
close_viewer

# F5 from the installed viewer installs the hall as the screen saver, with the installed
# program's five files in its Package.
app_dir="$prefix/bin"
demo_dir="$demo"
install_demo_panorama 360_Hall.360 hall
saver="$system_dir/"$'360x180\u00b0 Hall.scr'
[ -f "$saver" ] || fail "F5 in the installed viewer installed no screen saver: $(ls -A "$system_dir")"
info=$("$prefix/bin/zelvo-tool" info --json "$saver") || fail "zelvo-tool info of the screen saver: $info"
for f in ui_mask.jpg ui.jpg ui_keyboard_mask.jpg ui_keyboard.jpg 360.pan 360_Hall.360; do
  grep -q "{\"name\": \"$f\"" <<<"$info" || fail "the screen saver's Package has no $f: $info"
done
find "$root" | sort | diff "$work/installed.before" - >"$work/installed.diff" ||
  fail "F11 and F5 wrote into the installation: $(head -5 "$work/installed.diff")"
pass
