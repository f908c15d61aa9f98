#!/usr/bin/env bash
# Sets up a Debian 12 machine for Zelvo (packages through apt-get, as root or through sudo),
# builds it, and then either runs the viewer on the demo tour or runs every test.
#
#   bash scripts/zelvo.sh run     install, build, show the demo tour
#   bash scripts/zelvo.sh test    install, build, run all tests (under Xvfb)
#   bash scripts/zelvo.sh package install, build, make the Debian package (build/zelvo_*.deb)
#
# Both are safe to run again: packages already there are not fetched, the build is incremental.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ZELVO_BUILD_DIR:-$here/build}
jobs=$(nproc 2>/dev/null || echo 2)

packages=(
  cmake ninja-build pkg-config g++ make
  libsdl2-dev libgl-dev libegl-dev libgl1-mesa-dri libx11-dev
  libturbojpeg0-dev libjpeg62-turbo-dev libexpat1-dev libstb-dev fonts-dejavu-core
  googletest libgtest-dev libbenchmark-dev
  xvfb xauth xdotool x11-utils x11-xkb-utils xkb-data imagemagick ffmpeg locales
  clang-14 libclang-rt-14-dev
  shared-mime-info desktop-file-utils appstream xdg-utils lintian dpkg-dev
  man-db groff-base file libfile-mimeinfo-perl mailcap libglib2.0-bin python3
  debootstrap binutils procps
)

install_packages() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The viewer's own image, the one installed and copied by every export, is built in a Debian 11
# root (made once and kept in /var/cache/zelvo) for desktops with glibc 2.31 or newer; this
# machine's build beside it holds zelvo-tool, the tests and a viewer of its own for them.
build_all() {
  ZELVO_JOBS=$jobs bash "$here/scripts/portable-viewer.sh" build "$build"
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j "$jobs"
}

# Starts Xvfb on a free display number and exports DISPLAY; stopped when the script ends.
start_xvfb() {
  local fifo fd
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  xvfb_pid=$!
  read -r fd <"$fifo"
  rm -f "$fifo"
  export DISPLAY=":$fd"
  trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
}

case "${1:-}" in
  run)
    install_packages
    build_all
    # The tour's link file names its first area; the viewer opens it and walks from there.
    cd "$build/bin/demo"
    exec "$build/bin/zelvo" 360.pan
    ;;
  test)
    install_packages
    build_all
    # The Debian 11 root in which a test runs an exported viewer, made ahead of the tests so
    # that its download does not count against a test's time; when it cannot be made, that
    # test says why and fails, and the others run.
    bash "$here/scripts/portable-viewer.sh" runtime-root >/dev/null || true
    start_xvfb
    ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
    # Every fuzz corpus replayed once, then the whole suite again under AddressSanitizer and
    # UndefinedBehaviorSanitizer.
    bash "$here/fuzz/replay-and-sanitize.sh"
    ;;
  package)
    install_packages
    build_all
    # dpkg-shlibdeps finds the runtime dependencies; dpkg's triggers do what maintainer
    # scripts would (the MIME, desktop and icon caches, the manual's index).
    (cd "$build" && cpack -G DEB)
    ;;
  *)
    echo "usage: bash scripts/zelvo.sh run|test|package" >&2
    exit 2
    ;;
esac
