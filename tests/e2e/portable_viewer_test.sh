#!/usr/bin/env bash
# The viewer image that is installed and that exports copy runs on older desktops: it needs
# no glibc symbol newer than 2.31, no libstdc++ and no SDL2; a viewer exported from it is at
# most 4 MiB larger than its panorama; and in a Debian 11 root with only Mesa, libGL/EGL/GLX
# and the X client libraries (made once by scripts/portable-viewer.sh and kept), started
# against this test's X server, it opens full screen, shows its hall, and Escape (twice: the
# first shows the reminder of the installation) ends it with status 0. A machine that cannot make that root fails the test, saying so.
source "$(dirname "$0")/lib.sh"
own_instance_scope
: "${ZELVO_SOURCE_DIR:?}"
image=${ZELVO_PORTABLE_VIEWER:-}
[ -n "$image" ] || fail "no portable viewer is configured (ZELVO_INSTALLED_VIEWER is empty)"
[ -x "$image" ] || fail "$image has not been built: bash scripts/portable-viewer.sh build BUILD_DIR"

# What the image asks of the system it lands on.
newest=$(objdump -T "$image" | grep -oE '\bGLIBC_[0-9]+(\.[0-9]+)+' | sed 's/^GLIBC_//' | sort -uV | tail -n 1)
[ -n "$newest" ] || fail "objdump -T shows no glibc symbol versions in $image"
[ "$(printf '%s\n' "$newest" 2.31 | sort -V | tail -n 1)" = 2.31 ] ||
  fail "the viewer needs glibc $newest: $(objdump -T "$image" | grep -E "GLIBC_$newest" | head -3)"
! objdump -T "$image" | grep -Eq '\b(GLIBCXX|CXXABI)_' ||
  fail "the viewer needs libstdc++: $(objdump -T "$image" | grep -E '\b(GLIBCXX|CXXABI)_' | head -3)"
needed=$(readelf -d "$image" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
! grep -Eq '^lib(SDL2|stdc\+\+|gcc_s)' <<<"$needed" || fail "the viewer links $(tr '\n' ' ' <<<"$needed")"
# Neither this source tree nor the folders of the build in the Debian 11 root.
paths=$(strings -a "$image" | grep -E "$ZELVO_SOURCE_DIR/|^/(src|build|tmp)/|/usr/src/" | head -3 || true)
[ -z "$paths" ] || fail "the viewer names build folders: $paths"
readelf -S "$image" | grep -q '\.symtab' && fail "the viewer is not stripped"
echo "glibc $newest at most; needs: $(tr '\n' ' ' <<<"$needed")"

# An export from it, as zelvo-tool makes one next to the installed viewer.
app_dir="$work/app"
mkdir -p "$app_dir" "$work/run/home"
cp "$image" "$app_dir/zelvo"
cp "$TOOL" "$ZELVO_BIN_DIR"/{ui_mask.jpg,ui.jpg,ui_keyboard_mask.jpg,ui_keyboard.jpg,360.pan} "$app_dir/"
panorama="$ZELVO_BIN_DIR/demo/360_Hall.360"
"$app_dir/zelvo-tool" export "$panorama" -o "$work/run/360_Hall.exe" 2>"$work/export.err" ||
  fail "zelvo-tool export: $(cat "$work/export.err")"
extra=$(($(stat -c %s "$work/run/360_Hall.exe") - $(stat -c %s "$panorama")))
echo "the exported viewer is $extra bytes larger than its panorama"
((extra <= 4 * 1024 * 1024)) || fail "the exported viewer is $extra bytes larger than its panorama"

# The older desktop: a Debian 11 root without SDL2 and without development packages.
root=$(bash "$ZELVO_SOURCE_DIR/scripts/portable-viewer.sh" runtime-root 2>"$work/root.err") ||
  fail "cannot make the Debian 11 root to run the viewer in: $(tail -3 "$work/root.err")"
installed=$(chroot "$root" dpkg-query -W -f '${Package}\n')
! grep -Eq 'sdl|-dev$' <<<"$installed" || fail "the Debian 11 root has $(grep -E 'sdl|-dev$' <<<"$installed" | tr '\n' ' ')"
grep -q '^libc6$' <<<"$installed" && [ -e "$root/lib/x86_64-linux-gnu/libc-2.31.so" ] ||
  fail "$root holds no glibc 2.31"

start_xvfb 1024x768
display_socket=/tmp/.X11-unix/X${DISPLAY#:}
[ -S "$display_socket" ] || fail "the X server has no socket $display_socket"
# In a mount namespace of its own: /proc, /dev, a /tmp of this test's with the X server's socket
# folder in it, and the folder of the exported viewer are bound in; the cached root is left as
# it was (read only). Each exec keeps the process: the pid started is the viewer's.
mkdir -p "$work/run/tmp/.X11-unix"
chmod 1777 "$work/run/tmp"
run_in_root() {
  unshare --mount --propagation private sh -c '
    set -e; root=$1; run=$2; shift 2
    mount --bind "$root" "$root"
    mount -o remount,bind,ro "$root"
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount --bind "$run/tmp" "$root/tmp"
    mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
    mount --bind "$run" "$root/mnt"
    cd /
    exec chroot "$root" "$@"' run "$root" "$work/run" \
    env -i PATH=/usr/bin:/bin HOME=/mnt/home DISPLAY="$DISPLAY" ZELVO_NO_MESSAGE_BOX=1 \
    ZELVO_INSTANCE_SCOPE="$ZELVO_INSTANCE_SCOPE" sh -c 'cd /mnt && exec "$@"' viewer "$@"
}
start old-desktop run_in_root /mnt/360_Hall.exe
viewer=$last_pid
win=$(wait_window 60) || fail "the viewer in the Debian 11 root shows no window, $(process_state "$viewer"); $(cat "$work/old-desktop.err")"
read -r sw sh <<<"$(screen_size)"
geometry=$(xdotool getwindowgeometry "$win" | sed -n 's/.*Geometry: //p')
[ "$geometry" = "${sw}x$sh" ] || fail "the viewer's window is $geometry, not the ${sw}x$sh screen"
if ! wait_colour hall 60; then
  screenshot old-desktop
  fail "the viewer in the Debian 11 root does not show the hall (mean $last_mean); $(cat "$work/old-desktop.err")"
fi
screenshot old-desktop
read -r r g b <<<"$(screen_mean 200x100+412+560)"
[ "$(colour_class "$r" "$g" "$b")" = hall ] || fail "the floor is $r $g $b, not the hall's brown"
# The first Escape of an exported viewer reminds of the installation; the second ends it.
xdotool key Escape
wait_exit "$viewer" 2
[ "$exit_status" = running ] || fail "the first Escape ended the viewer ($exit_status) before its reminder"
xdotool key Escape
wait_exit "$viewer" 30
[ "$exit_status" = 0 ] || fail "Escape: the viewer ended with $exit_status; $(cat "$work/old-desktop.err")"
[ ! -s "$work/old-desktop.err" ] || echo "the viewer in the Debian 11 root said: $(cat "$work/old-desktop.err")"
pass
