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
install_staged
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
# The programs are installed stripped.
for f in lib/zelvo/zelvo bin/zelvo-tool; do
  kind=$(file -b "$prefix/$f")
  [[ $kind == *", stripped"* ]] || fail "the installed $f is not stripped: $kind"
done
# Only an install into a share folder the desktop reads refreshes its caches: a DESTDIR
# install and a staging prefix leave them to whoever installs for real.
caches=(mime/mime.cache applications/mimeinfo.cache icons/hicolor/icon-theme.cache)
for f in "${caches[@]}"; do [ ! -e "$share/$f" ] || fail "a DESTDIR install made $f"; done
XDG_DATA_DIRS=/usr/share XDG_DATA_HOME="$work/data-home" \
  cmake --install "$build_dir" --prefix "$work/stage" >"$work/stage.log" 2>&1 ||
  fail "cmake --install --prefix: $(tail -3 "$work/stage.log")"
for f in "${caches[@]}"; do
  [ ! -e "$work/stage/share/$f" ] || fail "an install into a staging prefix made $f"
done
XDG_DATA_DIRS="/usr/share:$work/live/share" XDG_DATA_HOME="$work/data-home" \
  cmake --install "$build_dir" --prefix "$work/live" >"$work/live.log" 2>&1 ||
  fail "cmake --install into a data folder: $(tail -3 "$work/live.log")"
for f in "${caches[@]}"; do
  [ -s "$work/live/share/$f" ] || fail "an install into a folder of XDG_DATA_DIRS did not make $f"
done
grep -qx 'application/x-zelvo-panorama=org.zelvo.Zelvo.desktop;' "$work/live/share/applications/mimeinfo.cache" ||
  fail "the refreshed desktop database has no Zelvo: $(cat "$work/live/share/applications/mimeinfo.cache")"
rm -rf "$work/stage" "$work/live"

# The validators of each file's own ecosystem.
cp -r "$share/mime" "$work/mime"
update-mime-database -V "$work/mime" >"$work/mime.log" 2>&1 || fail "update-mime-database: $(cat "$work/mime.log")"
if grep -i -E "warning|error|unknown" "$work/mime.log"; then fail "update-mime-database warns: $(grep -i -E 'warning|error|unknown' "$work/mime.log" | head -3)"; fi
out=$(desktop-file-validate "$share/applications/org.zelvo.Zelvo.desktop" 2>&1) ||
  fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate: $out"
out=$(appstreamcli validate --no-net "$share/metainfo/org.zelvo.Zelvo.metainfo.xml" 2>&1) ||
  fail "appstreamcli validate: $out"
# The metainfo's screenshot is the picture of the demo hall that the build rendered and
# installed under share; its developer, homepage and licence are there, the licence the one
# of LICENSE and of the copyright file.
meta=$(cat "$share/metainfo/org.zelvo.Zelvo.metainfo.xml")
shot=$(sed -n 's|.*<image type="source" width="\([0-9]*\)" height="\([0-9]*\)">\(https://[^<]*\)</image>.*|\1x\2 \3|p' <<<"$meta")
read -r shot_size shot_url <<<"$shot"
[ -n "$shot_url" ] || fail "the metainfo has no screenshot: $meta"
shot="$share/zelvo/screenshots/${shot_url##*/}"
[ -s "$shot" ] || fail "the install has no screenshot ${shot_url##*/}: $(ls "$share/zelvo")"
[ "$(identify -format %wx%h "$shot")" = "$shot_size" ] ||
  fail "the screenshot is $(identify -format %wx%h "$shot"), the metainfo says $shot_size"
# shellcheck disable=SC2046
[ "$(colour_class $(convert "$shot" -scale '1x1!' -depth 8 rgb:- | od -An -tu1))" = hall ] ||
  fail "the screenshot does not show the hall"
grep -q '<developer_name>The Zelvo developers</developer_name>' <<<"$meta" || fail "the metainfo names no developer"
grep -q '<url type="homepage">https://' <<<"$meta" || fail "the metainfo has no homepage"
for tag in project_license metadata_license; do
  grep -q "<$tag>MIT</$tag>" <<<"$meta" || fail "the metainfo's $tag is not MIT"
done
head -n 1 "$ZELVO_SOURCE_DIR/LICENSE" | grep -qx 'MIT License' || fail "LICENSE is not the MIT licence"
grep -qx 'License: Expat' "$prefix/share/doc/zelvo/copyright" || fail "the copyright file names no Expat (MIT) licence"
for page in zelvo zelvo-tool; do
  out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$share/man/man1/$page.1.gz" 2>&1 >/dev/null)
  [ -z "$out" ] || fail "man --warnings $page: $out"
done
# The manual names the files F5 writes outside the installed panoramas.
viewer_page=$(zcat "$share/man/man1/zelvo.1.gz" | sed 's/\\-/-/g')
for word in "Zelvo.desktop" "user-dirs.dirs" "~/.xscreensaver" "~/.local/share/zelvo"; do
  grep -qF -- "$word" <<<"$viewer_page" || fail "zelvo(1) does not mention $word"
done
# Every command and option of today is in the manual pages.
tool_page=$(zcat "$share/man/man1/zelvo-tool.1.gz" | sed 's/\\-/-/g')
for word in pack info unpack render thumbnail export link --equirect --face-size --quality \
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

# Photos: Zelvo claims none of the JPEG type, so that no cache, desktop or mailcap takes it for
# a plain photo, even next to the system's own applications; "Open with" lists it among the
# shown applications that open a file.
if grep '^image/jpeg=.*org\.zelvo\.Zelvo' "$share/applications/mimeinfo.cache"; then
  fail "the desktop database names Zelvo for JPEG photos"
fi
grep -qx 'application/x-zelvo-panorama=org.zelvo.Zelvo.desktop;' "$share/applications/mimeinfo.cache" ||
  fail "the desktop database has no Zelvo for panoramas: $(cat "$share/applications/mimeinfo.cache")"
jpeg_default=$(XDG_DATA_DIRS="$share:/usr/share" xdg-mime query default image/jpeg)
[ "$jpeg_default" != org.zelvo.Zelvo.desktop ] || fail "xdg-mime's default for JPEG photos is Zelvo"
# GIO takes an entry only when its TryExec program is on the PATH.
gio_mime() { PATH="$prefix/bin:$PATH" XDG_DATA_DIRS="$share:/usr/share" LC_ALL=C.UTF-8 gio mime "$1" 2>&1; }
out=$(gio_mime image/jpeg)
if grep -F org.zelvo.Zelvo <<<"$out"; then fail "gio offers Zelvo for JPEG photos: $out"; fi
out=$(gio_mime application/x-zelvo-panorama)
grep -q '^Default application for .*: org\.zelvo\.Zelvo\.desktop$' <<<"$out" ||
  fail "gio's default for panoramas: $out"
entry_file="$share/applications/org.zelvo.Zelvo.desktop"
grep -q '^Exec=zelvo %f$' "$entry_file" || fail "the entry's command takes no file"
if grep -E '^(NoDisplay|Hidden|OnlyShowIn|NotShowIn)=' "$entry_file"; then fail "the entry is hidden"; fi
# mailcap as Debian's update-mime makes it from the desktop entries, pointed at the install
# and writing a user's ~/.mailcap.
mailcap_home="$work/mailcap-home"
mkdir -p "$mailcap_home" "$work/no-mime-packages"
sed -e "s|^my \$appsdir\t*=.*|my \$appsdir = \"$share/applications\";|" \
  -e "s|^my \$mimedir\t*=.*|my \$mimedir = \"$work/no-mime-packages\";|" \
  /usr/sbin/update-mime >"$work/update-mime"
grep -qF "\$appsdir = \"$share/applications\"" "$work/update-mime" || fail "update-mime reads its entries elsewhere"
HOME="$mailcap_home" perl "$work/update-mime" --local || fail "update-mime failed"
mailcap=$(grep -v '^#' "$mailcap_home/.mailcap")
grep -q '^application/x-zelvo-panorama; zelvo %s;' <<<"$mailcap" || fail "mailcap: $mailcap"
if grep -q '^image/' <<<"$mailcap"; then fail "mailcap names Zelvo for photos: $mailcap"; fi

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

# The same as tumbler runs it: the output made first and held open, the result read through that
# descriptor (a rename over the name would leave the held file empty): the very PNG above.
command=${command//"$work/thumb.png"/"$work/held.png"}
exec 3<>"$work/held.png"
(unset DISPLAY WAYLAND_DISPLAY; PATH="$prefix/bin:$PATH" eval "$command") ||
  fail "the thumbnailer's command into a held output failed: $command"
cat <&3 >"$work/held-read.png"
exec 3<&-
cmp -s "$work/held-read.png" "$work/thumb.png" ||
  fail "read through the held descriptor: $(identify "$work/held-read.png" 2>&1 | head -c 200)"

# Docks and window switchers find a window's entry by its class (the entry's StartupWMClass)
# and show the window's own icon: both the same for the installed viewer and for an exported
# one, whatever its file is called.
entry_class=$(sed -n 's/^StartupWMClass=//p' "$share/applications/org.zelvo.Zelvo.desktop")
[ -n "$entry_class" ] || fail "the desktop entry names no StartupWMClass"
check_window_identity() {
  local class opaque
  class=$(xprop -id "$win" WM_CLASS)
  [ "$class" = "WM_CLASS(STRING) = \"zelvo\", \"$entry_class\"" ] ||
    fail "$1: $class; the entry's StartupWMClass is $entry_class"
  # _NET_WM_ICON: width, height, then one ARGB value a pixel; the round icon is opaque in
  # about half of them.
  xprop -id "$win" -notype 32c _NET_WM_ICON >"$work/icon.txt"
  grep -q '^_NET_WM_ICON = 64, 64, ' "$work/icon.txt" ||
    fail "$1: the window has no 64 x 64 icon: $(head -c 80 "$work/icon.txt")"
  opaque=$(sed 's/^[^=]*= //' "$work/icon.txt" | tr ',' '\n' | awk 'NR > 2 && $1 >= 4278190080' | wc -l)
  ((opaque > 1024)) || fail "$1: only $opaque pixels of the window's icon are opaque"
}

# The installed viewer on the installed demo: the hall, then F11 writes a viewer that works,
# into Zelvo/ of the user's pictures (the demo's folder belongs to the installation), and
# nothing into the installation, root though the test may be.
start_xvfb 1280x1024
isolate_home
find "$root" | sort >"$work/installed.before"
cd "$demo"
show_hall installed "$prefix/bin/zelvo" 360_Hall.360
check_window_identity "the installed viewer"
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
check_window_identity "the exported viewer"
close_viewer

# F5 from the installed viewer installs the hall as the screen saver, with the installed
# program's five files in its Package.
app_dir="$prefix/bin"
demo_dir="$demo"
install_demo_panorama 360_Hall.360 hall
saver="$system_dir/"$'360x180\xc2\xb0 Hall.scr'
[ -f "$saver" ] || fail "F5 in the installed viewer installed no screen saver: $(ls -A "$system_dir")"
info=$("$prefix/bin/zelvo-tool" info --json "$saver") || fail "zelvo-tool info of the screen saver: $info"
for f in ui_mask.jpg ui.jpg ui_keyboard_mask.jpg ui_keyboard.jpg 360.pan 360_Hall.360; do
  grep -q "{\"name\": \"$f\"" <<<"$info" || fail "the screen saver's Package has no $f: $info"
done
find "$root" | sort | diff "$work/installed.before" - >"$work/installed.diff" ||
  fail "F11 and F5 wrote into the installation: $(head -5 "$work/installed.diff")"
pass
