#!/usr/bin/env bash
# The viewer's own image, the one every export copies and the one installed and packaged, built
# to run on any x86-64 desktop with glibc 2.31 or newer: it is compiled inside a Debian 11
# (bullseye) root against that root's glibc 2.31, with SDL2 (video only, its X11, Wayland, EGL
# and GL back ends loaded at run time) and the C++ runtime linked in, and stripped.
#
#   bash scripts/portable-viewer.sh build BUILD_DIR   the image: BUILD_DIR/portable/bin/zelvo
#   bash scripts/portable-viewer.sh runtime-root      prints the folder of a Debian 11 root with
#                                                     only Mesa and the X client libraries, in
#                                                     which the tests run an exported viewer
#
# The roots are made once by debootstrap from Debian's mirror and kept in $ZELVO_ROOT_CACHE
# (default /var/cache/zelvo), each under a name that holds a digest of what it is made of, so
# that a change here makes a new one. A root appears under its name only when complete; a lock
# keeps two runs from making the same root at once. Needs root (or sudo) for debootstrap and
# chroot; each command in a root runs in a mount namespace of its own, so no mount outlives it.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cache=${ZELVO_ROOT_CACHE:-/var/cache/zelvo}
mirror=${ZELVO_DEBIAN_MIRROR:-http://deb.debian.org/debian}
jobs=${ZELVO_JOBS:-$(nproc 2>/dev/null || echo 2)}
suite=bullseye

# What the build root holds: the compiler and CMake of Debian 11, the libraries the viewer
# links statically (libjpeg-turbo, expat), stb for the build-time painter (which draws with
# this machine's DejaVu fonts, so that the built-in pictures are the same here), and the
# headers SDL2's video back ends are compiled against (the libraries themselves are only
# loaded at run time).
build_packages=(
  g++ make cmake ninja-build pkg-config file
  libturbojpeg0-dev libjpeg62-turbo-dev libexpat1-dev libstb-dev
  libgl-dev libegl-dev libgles-dev libx11-dev libxext-dev libxcursor-dev libxi-dev
  libxinerama-dev libxrandr-dev libxss-dev libxxf86vm-dev libxfixes-dev
  libwayland-dev libxkbcommon-dev wayland-protocols libdbus-1-dev
)
# What a friend's older desktop has: Mesa, libGL/EGL/GLX and the X client libraries.
runtime_packages=(
  libgl1 libegl1 libglx-mesa0 libegl-mesa0 libgl1-mesa-dri
  libx11-6 libxext6 libxcursor1 libxi6 libxinerama1 libxrandr2 libxss1 libxxf86vm1 libxfixes3
)

# SDL2 for the viewer: Debian 12's source package, configured static, video only, every
# video back end's libraries loaded at run time (the system's own X11, Wayland, EGL and GL).
sdl2_source=libsdl2
sdl2_version=2.26.5+dfsg-1
sdl2_source_suite=bookworm
sdl2_options=(
  --disable-shared --enable-static --with-pic
  --disable-audio --disable-joystick --disable-haptic --disable-hidapi --disable-sensor
  --disable-power --disable-filesystem --disable-locale --disable-misc --disable-render
  --enable-video --enable-events --enable-timers --enable-loadso
  --enable-video-x11 --enable-x11-shared
  --enable-video-x11-xcursor --enable-video-x11-xdbe
  --enable-video-x11-xinput --enable-video-x11-xrandr --enable-video-x11-scrnsaver
  --enable-video-x11-xshape --enable-video-x11-xfixes
  --enable-video-wayland --enable-wayland-shared --disable-libdecor
  --enable-video-opengl --enable-video-opengles --enable-video-opengles2
  --disable-video-vulkan --disable-video-kmsdrm --disable-video-offscreen
  --disable-video-dummy --disable-video-directfb --disable-video-rpi --disable-video-vivante
  --enable-dbus --disable-ibus --disable-fcitx --disable-ime --disable-libudev
  --disable-pipewire --disable-pulseaudio --disable-alsa --disable-jack --disable-sndio
  --disable-esd --disable-arts --disable-nas --disable-oss --disable-diskaudio
  --disable-dummyaudio --disable-libsamplerate --disable-rpath
)
# Compiled with the viewer's own defences, in sections the viewer's link can drop when unused,
# and without the build's folders in the file names it keeps for its messages.
sdl2_cflags="-O2 -fstack-protector-strong -fstack-clash-protection -fcf-protection
  -D_FORTIFY_SOURCE=2 -ffunction-sections -fdata-sections
  -ffile-prefix-map=/usr/src/sdl2/= -ffile-prefix-map=/tmp/sdl2-build/="

# Every change of a root's recipe gives a new name; the revision counts changes of the steps.
digest() { printf '%s\n' "$@" | sha256sum | cut -c1-12; }
build_key=$(digest 1 "$suite" "$mirror" "${build_packages[@]}")
runtime_key=$(digest 1 "$suite" "$mirror" "${runtime_packages[@]}")
sdl2_key=$(digest 1 "$sdl2_version" "${sdl2_options[@]}" "$sdl2_cflags")
build_root=$cache/$suite-build-$build_key
runtime_root=$cache/$suite-runtime-$runtime_key

# Everything below runs as root; the viewer is compiled as the user who started the set-up,
# so that the build folder stays theirs.
if [ "$(id -u)" -ne 0 ]; then
  [ "${1:-}" = build ] && [ -n "${2:-}" ] && mkdir -p "$2/portable"
  exec sudo ZELVO_ROOT_CACHE="$cache" ZELVO_DEBIAN_MIRROR="$mirror" ZELVO_JOBS="$jobs" \
    bash "${BASH_SOURCE[0]}" "$@"
fi
build_user=${SUDO_UID:-0}:${SUDO_GID:-0}

# debootstrap and apt inside the roots go through the proxy that this machine's apt uses.
if [ -z "${http_proxy:-}" ]; then
  eval "$(apt-config shell http_proxy Acquire::http::Proxy 2>/dev/null || true)"
  [ -n "${http_proxy:-}" ] && export http_proxy
fi


say() { echo "portable-viewer: $*" >&2; }

# Runs a command inside root $1 in a mount namespace of its own, with /proc, /dev and the
# given bind mounts ("host-path:root-path[:ro]" in $binds) in place; all of them go with it.
in_root() {
  local root=$1
  shift
  local script='set -e; root=$1; shift
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    while [ "$1" != -- ]; do
      from=${1%%:*}; rest=${1#*:}; to=${rest%%:*}; mode=${rest#"$to"}
      mkdir -p "$root$to"
      mount --bind "$from" "$root$to"
      [ "$mode" = ":ro" ] && mount -o remount,bind,ro "$root$to"
      shift
    done
    shift
    exec chroot ${user:+--userspec=$user} "$root" "$@"'
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive ${chroot_user:+user=$chroot_user} ${http_proxy:+http_proxy=$http_proxy} \
    unshare --mount --propagation private sh -c "$script" in_root "$root" ${binds[@]+"${binds[@]}"} -- "$@"
}

# Makes the root $1 with the packages named after it unless it is there and complete. It is
# made in a temporary folder beside it and renamed when whole, under a lock.
ensure_root() {
  local root=$1 lock
  shift
  [ -e "$root/.zelvo-complete" ] && return 0
  mkdir -p "$cache"
  lock=$cache/.lock-$(basename "$root")
  exec 9>"$lock"
  flock 9
  if [ ! -e "$root/.zelvo-complete" ]; then
    make_root "$root" "$@"
  fi
  exec 9>&-
}

# Removes a half-made root, never through a mount that may still be inside it.
remove_root() {
  local dir=$1
  [ -e "$dir" ] || return 0
  if findmnt -rn -o TARGET | grep -q "^$dir/"; then
    findmnt -rn -o TARGET | grep "^$dir/" | sort -r | while read -r m; do umount -l "$m" || true; done
  fi
  if findmnt -rn -o TARGET | grep -q "^$dir/"; then
    say "$dir still has mounts inside; not removing it"
    return 1
  fi
  rm -rf --one-file-system "$dir"
}

make_root() {
  local root=$1 tmp started
  shift
  tmp=$root.partial
  remove_root "$tmp"
  remove_root "$root"
  command -v debootstrap >/dev/null || {
    say "debootstrap is not installed (the set-up installs it)"
    return 1
  }
  started=$SECONDS
  say "making $(basename "$root") from $mirror (Debian 11 and: $*)"
  if ! debootstrap --variant=minbase "$suite" "$tmp" "$mirror" >"$cache/$(basename "$root").log" 2>&1; then
    say "debootstrap of $suite from $mirror failed: no Debian packages reachable? $(tail -3 "$cache/$(basename "$root").log")"
    remove_root "$tmp" || true
    return 1
  fi
  local binds=()
  if ! in_root "$tmp" sh -c 'apt-get update -qq && apt-get install -y -qq --no-install-recommends "$@" && apt-get clean' \
    install "$@" >>"$cache/$(basename "$root").log" 2>&1; then
    say "installing into the $suite root failed: $(tail -3 "$cache/$(basename "$root").log")"
    remove_root "$tmp" || true
    return 1
  fi
  touch "$tmp/.zelvo-complete"
  mv "$tmp" "$root"
  say "made $(basename "$root") in $((SECONDS - started)) s"
  remove_older_roots "$root"
}

# Roots of the same kind made by an earlier recipe, unless a run still holds one's lock.
remove_older_roots() {
  local root=$1 kind old
  kind=${root%-*}
  for old in "$kind"-*; do
    case "$old" in "$root" | *.partial | *.log) continue ;; esac
    [ -d "$old" ] || continue
    (
      flock -n 7 || exit 0
      remove_root "$old" && rm -f "$old.log"
    ) 7>"$cache/.lock-$(basename "$old")"
  done
}

# SDL2 from Debian 12's source package, fetched with apt-get source through a source list of
# its own (the machine's apt set-up is left as it is) and built inside the build root into
# /opt/sdl2-<digest>.
ensure_sdl2() {
  local prefix=/opt/sdl2-$sdl2_key
  [ -e "$build_root$prefix/.zelvo-complete" ] && return 0
  exec 8>"$cache/.lock-sdl2-$sdl2_key"
  flock 8
  [ -e "$build_root$prefix/.zelvo-complete" ] || build_sdl2 "$prefix"
  exec 8>&-
}

build_sdl2() {
  local prefix=$1 started=$SECONDS apt_dir list src
  apt_dir=$cache/apt-source
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$apt_dir/src"
  list=$apt_dir/sources.list
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $sdl2_source_suite main" |
    tee "$list" >/dev/null
  local apt=(apt-get -q -o Dir::Etc::SourceList="$list" -o Dir::Etc::SourceParts=- \
    -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir" -o Debug::NoLocking=1 \
    -o APT::Sandbox::User=root)
  src=$apt_dir/src/$sdl2_source-$sdl2_version
  if [ ! -e "$src/.zelvo-complete" ]; then
    say "fetching the source of $sdl2_source $sdl2_version ($sdl2_source_suite)"
    rm -rf "$src"
    mkdir -p "$src"
    "${apt[@]}" update >/dev/null || {
      say "apt-get update of $mirror $sdl2_source_suite (sources) failed"
      return 1
    }
    (cd "$src" && "${apt[@]}" source "$sdl2_source=$sdl2_version" >/dev/null) || {
      say "apt-get source $sdl2_source=$sdl2_version failed"
      return 1
    }
    touch "$src/.zelvo-complete"
    # The index of every source package of the release is no longer needed.
    rm -rf "$apt_dir/lists" "$apt_dir"/*.bin
  fi
  local tree
  tree=$(find "$src" -mindepth 1 -maxdepth 1 -type d -name "$sdl2_source-*" | head -n 1)
  [ -n "$tree" ] || { say "no unpacked source in $src"; return 1; }
  say "building SDL2 $sdl2_version in the $suite root (static, video only)"
  local binds=("$tree:/usr/src/sdl2:ro")
  in_root "$build_root" sh -c '
    set -e; prefix=$1; jobs=$2; cflags=$3; shift 3
    rm -rf /tmp/sdl2-build "$prefix"
    mkdir -p /tmp/sdl2-build && cd /tmp/sdl2-build
    /usr/src/sdl2/configure --prefix="$prefix" CFLAGS="$cflags" "$@" >configure.log 2>&1 ||
      { tail -30 configure.log; exit 1; }
    make -j"$jobs" >make.log 2>&1 || { tail -30 make.log; exit 1; }
    make install >install.log 2>&1 || { tail -30 install.log; exit 1; }
    cp configure.log "$prefix/configure.log"
    touch "$prefix/.zelvo-complete"
    cd / && rm -rf /tmp/sdl2-build' sdl2 "$prefix" "$jobs" "$(echo $sdl2_cflags)" "${sdl2_options[@]}"
  say "built SDL2 in $((SECONDS - started)) s"
}

# The viewer, compiled in the build root from this source tree (read only at /src) into
# BUILD_DIR/portable (at /build); incremental like any build.
build_viewer() {
  local out=$1/portable started=$SECONDS
  mkdir -p "$out"
  local fonts=/usr/share/fonts/truetype/dejavu
  local binds=("$here:/src:ro" "$out:/build" "$fonts:/fonts:ro")
  local chroot_user=$build_user
  in_root "$build_root" sh -c '
    set -e; prefix=$1; jobs=$2
    export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
    # CMake keeps what pkg-config said: another SDL2 build needs a new cache.
    if [ "$(cat /build/sdl2-prefix.txt 2>/dev/null)" != "$prefix" ]; then
      rm -f /build/CMakeCache.txt
      echo "$prefix" >/build/sdl2-prefix.txt
    fi
    cmake -S /src -B /build -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVO_PORTABLE=ON \
      -DZELVO_BUILD_TESTS=OFF -DZELVO_BUILD_BENCH=OFF -DZELVO_FONT_DIR=/fonts >/build/configure.log 2>&1 ||
      { tail -30 /build/configure.log; exit 1; }
    cmake --build /build -j "$jobs" --target zelvo
    # The source packages whose code is inside the image, for the Debian package'"'"'s
    # Static-Built-Using field: SDL2, libjpeg-turbo, expat and GCC'"'"'s C++ runtime.
    { echo "$3"
      dpkg-query -W -f "\${source:Package} (= \${source:Version})\n" \
        libturbojpeg0-dev libexpat1-dev libstdc++-10-dev libgcc-10-dev | sort -u
    } >/build/built-using.tmp
    mv /build/built-using.tmp /build/built-using.txt' build "/opt/sdl2-$sdl2_key" "$jobs" \
    "$sdl2_source (= $sdl2_version)"
  say "viewer built in the $suite root in $((SECONDS - started)) s: $out/bin/zelvo"
}

case "${1:-}" in
  build)
    [ -n "${2:-}" ] || { echo "usage: bash scripts/portable-viewer.sh build BUILD_DIR" >&2; exit 2; }
    ensure_root "$build_root" "${build_packages[@]}"
    # Held while the root is in use: a newer recipe's root does not remove this one meanwhile.
    exec 9>"$cache/.lock-$(basename "$build_root")"
    flock -s 9
    ensure_sdl2
    build_viewer "$(mkdir -p "$2" && cd "$2" && pwd)"
    ;;
  runtime-root)
    ensure_root "$runtime_root" "${runtime_packages[@]}"
    echo "$runtime_root"
    ;;
  *)
    echo "usage: bash scripts/portable-viewer.sh build BUILD_DIR | runtime-root" >&2
    exit 2
    ;;
esac
