#!/usr/bin/env bash
# The platform layer as a rule of the tree: only src/platform includes the headers of SDL,
# OpenGL, EGL, X11 and TurboJPEG, and src/platform includes nothing from the folders above it.
# The build keeps SDL's headers off every other include path, but GL, EGL, X11 and TurboJPEG
# sit in the system include path, so only a look at the sources can keep them out.
#
# Usage: platform_includes_test.sh SOURCE_DIR
set -u
root=${1:?usage: platform_includes_test.sh SOURCE_DIR}
cd "$root" || { echo "FAIL: no source tree at $root"; exit 1; }

# Programs that stand in for other clients of the display, and the reference renderer the
# benchmarks measure the platform against: they talk to X11 or OpenGL themselves by design.
allowed=(tests/tools/x_close_window.cpp tests/tools/x_test_window.cpp bench/gl_reference_bench.cpp)

system_headers='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]((SDL2/)?SDL[A-Za-z0-9_]*\.h|GL/|GLES[0-9]*/|EGL/|KHR/|X11/|turbojpeg\.h|jpeglib\.h)'
upper_layers='^[[:space:]]*#[[:space:]]*include[[:space:]]*"(app|hud|nav|package|render)/'

failures=0
while IFS= read -r -d '' file; do
    name=${file#./}
    case "$name" in src/platform/*) continue ;; esac
    for ok in "${allowed[@]}"; do
        [[ "$name" == "$ok" ]] && continue 2
    done
    while IFS= read -r hit; do
        echo "$name:$hit"
        failures=$((failures + 1))
    done < <(grep -nE "$system_headers" "$file")
done < <(find ./src ./tools ./tests ./bench ./fuzz -type f \
    \( -name '*.cpp' -o -name '*.cc' -o -name '*.c' -o -name '*.h' -o -name '*.hpp' \) -print0 2>/dev/null)

while IFS= read -r -d '' file; do
    while IFS= read -r hit; do
        echo "${file#./}:$hit (the platform layer reaches up)"
        failures=$((failures + 1))
    done < <(grep -nE "$upper_layers" "$file")
done < <(find ./src/platform -type f \( -name '*.cpp' -o -name '*.h' \) -print0)

if ((failures > 0)); then
    echo "FAIL: $failures include(s) above: only src/platform may include SDL, OpenGL, EGL, X11 or TurboJPEG headers, and it includes nothing from app, hud, nav, package or render"
    exit 1
fi
echo "ok: the platform headers stay in src/platform"
