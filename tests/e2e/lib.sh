# Shared helpers of the end-to-end tests: each test gets its own Xvfb, its own temporary
# folder, and ways to wait for windows and processes and to keep screenshots.
set -euo pipefail

: "${ZELVO_BIN_DIR:?}" "${ZELVO_TEST_OUTPUT:?}"
ZELVO="$ZELVO_BIN_DIR/zelvo"
TOOL="$ZELVO_BIN_DIR/zelvo-tool"
TITLE=$'360x180\xc2\xb0 Zelvo'
export ZELVO_NO_MESSAGE_BOX=1
export ZELVO_INSTANCE_SCOPE="${ZELVO_INSTANCE_SCOPE:-e2e.$$}"

test_name=$(basename "$0" .sh)
out_dir="$ZELVO_TEST_OUTPUT/$test_name"
rm -rf "$out_dir"
mkdir -p "$out_dir"
work=$(mktemp -d)
pids=()

# True while process $1 is still a child of this shell: the pid of a child that has ended may
# already name another program, since pids wrap within minutes on a busy machine.
is_own_child() { [ "$(ps -o ppid= -p "$1" 2>/dev/null | tr -d ' ')" = "$$" ]; }

cleanup() {
  for p in "${pids[@]}"; do is_own_child "$p" && kill "$p" 2>/dev/null || true; done
  [ -n "${xvfb_pid:-}" ] && is_own_child "$xvfb_pid" && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
# A command that fails outside a check of its own still ends the test with a line that says
# which command it was, so the last line of a failed test always tells why.
trap 'echo "FAIL: $test_name: line $LINENO: \"$BASH_COMMAND\" ended with status $?" >&2' ERR
pass() { echo "PASS: $test_name"; }

# Starts an Xvfb of its own (1280x1024 unless given) and exports DISPLAY.
start_xvfb() {
  local size=${1:-1280x1024} fifo fd
  fifo="$work/displayfd"
  mkfifo "$fifo"
  # -noreset: without it the server resets whenever its last client leaves, and a program
  # that connects just then (a viewer starting while xdotool polls) is turned away.
  Xvfb -displayfd 3 -noreset -screen 0 "${size}x24" -nolisten tcp 3>"$fifo" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  read -r fd <"$fifo"
  export DISPLAY=":$fd"
}

# Starts a program in the background; its pid is in $last_pid, output in $work/<name>.log.
start() {
  local name=$1; shift
  "$@" >"$work/$name.out" 2>"$work/$name.err" &
  last_pid=$!
  pids+=("$last_pid")
}

# Waits up to $2 seconds for process $1 (a child of this shell) to end and sets $exit_status
# to its status, or to "running". Not for use in $(...): a subshell cannot wait for it.
wait_exit() {
  local pid=$1 limit=${2:-10} i
  exit_status=running
  for ((i = 0; i <= limit * 20; i++)); do
    if ! kill -0 "$pid" 2>/dev/null; then
      exit_status=0
      wait "$pid" || exit_status=$?
      return 0
    fi
    sleep 0.05
  done
}

# Prints the ids of the visible windows titled like the viewer. xdotool's pattern cannot hold
# the degree sign, so the exact UTF-8 title is checked with window_title.
viewer_windows() { xdotool search --onlyvisible --name '^360x180.+ Zelvo$' 2>/dev/null || true; }

# The window's UTF-8 title (_NET_WM_NAME). In a locale without UTF-8 (C, as a bare environment
# has) xprop would write the bytes beyond ASCII as octal escapes.
window_title() {
  LC_ALL=C.UTF-8 xprop -id "$1" _NET_WM_NAME |
    sed -n 's/^_NET_WM_NAME(UTF8_STRING) = "\(.*\)"$/\1/p'
}

# Waits up to $1 seconds for a visible viewer window; prints its id.
wait_window() {
  local limit=${1:-20} i w
  for ((i = 0; i < limit * 10; i++)); do
    w=$(viewer_windows | head -n 1)
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.1
  done
  return 1
}

# Keeps a screenshot of the whole screen in the test's output folder.
screenshot() { import -display "$DISPLAY" -window root "$out_dir/$1.png"; }

# Prints "R G B" of one pixel of the screen.
pixel() {
  import -display "$DISPLAY" -window root -crop "1x1+$1+$2" -depth 8 rgb:- |
    od -An -tu1 | awk '{print $1, $2, $3}'
}

#-----------------------------------------------------------------------------------------------
# Export and installation: a user's own folders, the demo as a user has it, screen colours
#-----------------------------------------------------------------------------------------------

# Points every place that the export and the installation write to into the test's folder:
# home, data and settings folders, a desktop folder named in user-dirs.dirs as desktops do, and
# the system directory (with a blank in its name, as paths of users have). Sets $home,
# $desktop_dir, $system_dir and $settings_dir.
isolate_home() {
  home="$work/home"
  export HOME="$home"
  export XDG_DATA_HOME="$home/.local/share"
  export XDG_CONFIG_HOME="$home/.config"
  desktop_dir="$home/My Desktop"
  mkdir -p "$XDG_CONFIG_HOME" "$desktop_dir"
  printf 'XDG_DESKTOP_DIR="$HOME/My Desktop"\n' >"$XDG_CONFIG_HOME/user-dirs.dirs"
  export XDG_DESKTOP_DIR="$desktop_dir"
  system_dir="$work/system dir"
  export ZELVO_SYSTEM_DIR="$system_dir"
  settings_dir="$XDG_CONFIG_HOME/zelvo"
}

# The authoring program as a user has it: $app_dir holds zelvo and the five files an export
# packs, $demo_dir the demo walk-through (both areas and their link file).
copy_demo() {
  app_dir="$work/app"
  demo_dir="$work/demo"
  mkdir -p "$app_dir" "$demo_dir"
  cp "$ZELVO" "$ZELVO_BIN_DIR"/{ui_mask.jpg,ui.jpg,ui_keyboard_mask.jpg,ui_keyboard.jpg,360.pan} \
    "$app_dir/"
  cp "$ZELVO_BIN_DIR"/demo/{360_Hall.360,360_Garden.360,360.pan} "$demo_dir/"
}

# A stand-in for the desktop's screen-saver settings, named by ZELVO_SAVER_SETTINGS: it
# appends "<its pid> <its arguments>" to $settings_marker and ends with 0 once
# $settings_release exists (at once when $1 is "now").
make_settings_program() {
  settings_program="$work/saver settings.sh"
  settings_marker="$work/settings.ran"
  settings_release="$work/settings.release"
  rm -f "$settings_marker" "$settings_release"
  [ "${1:-}" = now ] && touch "$settings_release"
  cat >"$settings_program" <<SCRIPT
#!/usr/bin/env bash
echo "\$\$ \$*" >>"$settings_marker"
for ((i = 0; i < 1200; i++)); do [ -e "$settings_release" ] && exit 0; sleep 0.05; done
exit 3
SCRIPT
  chmod 755 "$settings_program"
  export ZELVO_SAVER_SETTINGS="$settings_program"
}

# Waits up to $2 seconds for file $1 to exist.
wait_file() {
  local i
  for ((i = 0; i < ${2:-20} * 10; i++)); do
    [ -e "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

# Prints the mean "R G B" of a rectangle of the screen, WxH+X+Y (default: the whole screen).
screen_mean() {
  local crop=()
  [ -n "${1:-}" ] && crop=(-crop "$1" +repage)
  import -display "$DISPLAY" -window root "${crop[@]}" miff:- |
    convert - -scale '1x1!' -depth 8 rgb:- | od -An -tu1 | awk '{print $1, $2, $3}'
}

# Names what a mean colour "R G B" shows: hall (the demo hall's warm browns), garden (its green
# ground under a blue sky), black, grey (the empty viewer's light grey, or no colour at all),
# magenta (x-test-window's own background) or other.
colour_class() {
  local r=$1 g=$2 b=$3 max min
  max=$((r > g ? (r > b ? r : b) : (g > b ? g : b)))
  min=$((r < g ? (r < b ? r : b) : (g < b ? g : b)))
  if ((max < 24)); then echo black
  elif ((max - min < 16)); then echo grey
  elif ((r > 180 && b > 180 && g < 80)); then echo magenta
  elif ((r > g + 8 && g > b + 4 && r - b > 30)); then echo hall
  elif ((g > r + 15 && b > r)); then echo garden
  else echo other
  fi
}

# Waits up to $2 seconds until the rectangle $3 (default: the whole screen) shows colour class
# $1. Leaves the last mean colour in $last_mean.
wait_colour() {
  local want=$1 limit=${2:-30} geometry=${3:-} i
  for ((i = 0; i < limit * 4; i++)); do
    last_mean=$(screen_mean "$geometry")
    # shellcheck disable=SC2086
    [ "$(colour_class $last_mean)" = "$want" ] && return 0
    sleep 0.25
  done
  return 1
}

# Installs a demo panorama as a user does: the authoring viewer shows it, F5 exports and
# installs it, and the viewer hands over to the settings program, which ends at once.
install_demo_panorama() {
  local panorama=$1 area=$2 here=$PWD viewer win i
  make_settings_program now
  cd "$demo_dir"
  start "install-$area" "$app_dir/zelvo" "$panorama"
  viewer=$last_pid
  cd "$here"
  win=$(wait_window 30) || fail "$panorama: no window, $(process_state "$viewer"); $(cat "$work/install-$area.err")"
  wait_colour "$area" 60 || fail "$panorama is not shown (mean colour $last_mean)"
  xdotool key --window "$win" F5
  wait_exit "$viewer" 60
  [ "$exit_status" = 0 ] || fail "F5 on $panorama: status $exit_status; $(cat "$work/install-$area.err")"
  [ -s "$settings_marker" ] || fail "F5 on $panorama did not start the settings program"
  # The server takes the window down a moment after the process has gone; a later
  # wait_window must not find it.
  for ((i = 0; i < 100; i++)); do [ -z "$(viewer_windows)" ] && return 0; sleep 0.1; done
  fail "the window of the viewer of $panorama stayed on the screen"
}

#-----------------------------------------------------------------------------------------------
# Interaction: the demo tour next to the program, the view held still, screenshots judged by
# their colours, the screen recorded through a transition
#-----------------------------------------------------------------------------------------------

# Narrows the instance scope to this run of the test: the same test may run from another
# build folder at the same time, and a start in one would close the other's programs.
own_instance_scope() { export ZELVO_INSTANCE_SCOPE="$ZELVO_INSTANCE_SCOPE.$$"; }

# Installs the build as a user installs it, into a DESTDIR of the test's own ($work/root) with
# the prefix /usr/local; sets build_dir, root and prefix (the installed prefix inside root).
install_staged() {
  build_dir=$(cd "$ZELVO_BIN_DIR/.." && pwd)
  root="$work/root"
  DESTDIR="$root" cmake --install "$build_dir" --prefix /usr/local >"$work/install.log" 2>&1 ||
    fail "cmake --install: $(tail -3 "$work/install.log")"
  prefix="$root/usr/local"
}

# The demo tour as a user unpacks it: zelvo, its UI pictures and the tour's link file and both
# areas in one folder $1 (the viewer reads "360.pan" and the pictures from its own folder).
copy_tour() {
  mkdir -p "$1"
  cp "$ZELVO" "$ZELVO_BIN_DIR"/{ui_mask.jpg,ui.jpg,ui_keyboard_mask.jpg,ui_keyboard.jpg} "$1/"
  cp "$ZELVO_BIN_DIR"/demo/{360_Hall.360,360_Garden.360,360.pan} "$1/"
}

# Prints the screen's width and height.
screen_size() { xdotool getdisplaygeometry; }

# Two small mouse moves that end at the centre of the screen: in RelativeXY the cursor's
# offset from the centre sets the turning speed, and a move to a new place keeps the idle view
# from starting the automatic rotation (5 s without one). Never while a screen saver runs.
hold_view() {
  local w h
  read -r w h <<<"$(screen_size)"
  xdotool mousemove $((w / 2 + 1)) $((h / 2)) mousemove $((w / 2)) $((h / 2))
}

# Runs hold_view every second in the background until stop_holding_view: steps that take
# screenshots may together last longer than the viewer's 5 s of idleness on a busy machine.
start_holding_view() {
  (while :; do
    hold_view
    sleep 1
  done) &
  holding_pid=$!
  pids+=("$holding_pid")
}

stop_holding_view() {
  kill "$holding_pid" 2>/dev/null || true
  wait "$holding_pid" 2>/dev/null || true
}

# Prints the mean "R G B" (0 to 255) of the rectangle W H at X Y of an image: file x y w h.
region_mean() {
  convert "$1" -crop "$4x$5+$2+$3" +repage \
    -format '%[fx:round(255*mean.r)] %[fx:round(255*mean.g)] %[fx:round(255*mean.b)]' info:
}

# True when the colour "R G B" in $1 meets the awk condition $2 on r, g and b.
colour_is() {
  awk -v c="$1" "BEGIN { split(c, v, \" \"); r = v[1]; g = v[2]; b = v[3]; exit !($2) }"
}

# True when the rectangle of an image has a mean colour meeting a condition: file x y w h cond.
region_is() { colour_is "$(region_mean "$1" "$2" "$3" "$4" "$5")" "$6"; }

# Prints how many pixels of a rectangle are dark (grey level below 25 %): file x y w h.
dark_pixels() {
  convert "$1" -crop "$4x$5+$2+$3" +repage -colorspace gray -threshold 25% -negate \
    -format '%[fx:round(mean*w*h)]' info:
}

# Waits up to $1 seconds until a screenshot meets the predicate $3 (a command that gets the
# file); keeps the screenshot that met it, or the last one, as $out_dir/$2.png. Runs
# $wait_hook (a command, none unless set) before each screenshot. The screenshots are taken as
# MIFF, which is written and read many times faster than PNG, and kept as quickly packed PNG.
wait_screen() {
  local end=$((SECONDS + $1)) name=$2 predicate=$3 met=1
  local shot="$work/$name.miff"
  while :; do
    ${wait_hook:-}
    import -display "$DISPLAY" -window root "$shot"
    if "$predicate" "$shot"; then
      met=0
      break
    fi
    ((SECONDS < end)) || break
    sleep 0.2
  done
  convert "$shot" -define png:compression-level=1 "$out_dir/$name.png"
  return $met
}

# Records the screen into $work/$1/0001.png… at 20 frames a second, a quarter of its size,
# without the pointer; returns once the first frame is written. Stopped by stop_recording.
start_recording() {
  local w h i
  read -r w h <<<"$(screen_size)"
  mkdir -p "$work/$1"
  ffmpeg -nostdin -loglevel error -draw_mouse 0 -f x11grab -framerate 20 -video_size "${w}x$h" \
    -i "$DISPLAY" -vf "scale=$((w / 4)):$((h / 4))" "$work/$1/%04d.png" &
  recording_pid=$!
  pids+=("$recording_pid")
  for ((i = 0; i < 200; i++)); do
    [ -s "$work/$1/0002.png" ] && return 0
    sleep 0.05
  done
  return 1
}

# Ends the recording and waits until ffmpeg has written its last frame.
stop_recording() {
  kill -INT "$recording_pid" 2>/dev/null || true
  wait "$recording_pid" 2>/dev/null || true
}

# Fails with message $3 and says whether the program $1, started by `start $2`, still runs or
# how it ended, with the end of its standard error.
fail_program() {
  wait_exit "$1" 0
  fail "$3 (the program: $exit_status; its errors: $(tail -c 400 "$work/$2.err" 2>/dev/null))"
}

# wait_screen $1 $2 $3, or fail with message $4 about the program $viewer (started by
# `start viewer`).
expect_screen() { wait_screen "$1" "$2" "$3" || fail_program "$viewer" viewer "$4"; }

# True while a screenshot shows the loading box (the progress frame at 10, 10, 112 x 40): its
# dark grey right end, below the corner label's place (which the label may take once loading
# is done) and right of where the progress fill ends while a cube loads (83 % at most).
loading_box_shown() {
  region_is "$1" 112 38 8 8 'r < 70 && g < 70 && b < 70 &&
    r - b < 25 && b - r < 25 && r - g < 25 && g - r < 25'
}

# True when a screenshot of the whole 1280 x 1024 screen shows the tour's Hall loaded: warm
# brown walls, no sky, no loading box.
is_hall_screen() {
  region_is "$1" 0 640 1280 384 'r > g + 12 && g > b + 12 && r < 150' &&
    region_is "$1" 0 0 1280 300 'r > b + 20' && ! loading_box_shown "$1"
}

# True when a screenshot of the whole 1280 x 1024 screen shows the tour's Garden loaded and
# unveiled: blue sky above green ground, no loading box.
is_garden_screen() {
  region_is "$1" 0 0 1280 250 'b > r + 40 && b > g + 15 && r < 170' &&
    region_is "$1" 0 700 1280 324 'g > r + 25 && g > b + 25 && r < 110' &&
    ! loading_box_shown "$1"
}

# Says what process $1 is doing, for a failure message: its state and where its threads wait
# in the kernel, or that it has ended.
process_state() {
  local pid=$1 t waits=""
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "process $pid has ended"
    return 0
  fi
  for t in /proc/"$pid"/task/*; do waits+="$(cat "$t/wchan" 2>/dev/null) "; done
  echo "process $pid is in state $(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null), threads in: $waits"
}

#-----------------------------------------------------------------------------------------------
# Installed programs: a viewer from an install or a package shows the demo hall
#-----------------------------------------------------------------------------------------------

# Starts a viewer as `start $1 PROGRAM ARGS...` and waits for its window and the tour's hall
# on the whole 1280 x 1024 screen; sets $viewer and $win.
show_hall() {
  local name=$1
  shift
  start "$name" "$@"
  viewer=$last_pid
  win=$(wait_window 30) || fail "$name: no window, $(process_state "$viewer"); $(cat "$work/$name.err")"
  wait_screen 60 "$name-hall" is_hall_screen || fail_program "$viewer" "$name" "$name does not show the hall"
}

# Closes the window $win of the viewer $viewer as a window manager does; the viewer must end
# with status 0 and its window leave the screen.
close_viewer() {
  local i
  "$ZELVO_TEST_BIN_DIR/x-close-window" "$win"
  wait_exit "$viewer" 30
  [ "$exit_status" = 0 ] || fail "the viewer ended with $exit_status: $(tail -c 400 "$work"/*.err)"
  for ((i = 0; i < 100; i++)); do [ -z "$(viewer_windows)" ] && return 0; sleep 0.1; done
  fail "the viewer's window stayed on the screen"
}

# Presses F11 in window $1 until the viewer file $2 appears: while the panorama still loads,
# F11 does nothing, so it is pressed again as a user would.
export_with_f11() {
  local i
  for ((i = 0; i < 20; i++)); do
    xdotool key --window "$1" F11
    wait_file "$2" 3 && return 0
  done
  return 1
}

#-----------------------------------------------------------------------------------------------
# Damaging files byte by byte
#-----------------------------------------------------------------------------------------------

# The byte substitution of the file formats: bit i moves to bit P[i], then XOR 0x5C.
substitution=(3 6 0 5 2 7 4 1)
scrambled() {
  local b=$1 r=0 i
  for i in 0 1 2 3 4 5 6 7; do
    (((b >> i) & 1)) && r=$((r | (1 << substitution[i])))
  done
  echo $((r ^ 0x5C))
}
# Writes bytes (numbers) into a file at an offset, as they are or scrambled.
poke() {
  local file=$1 at=$2 mode=$3 text="" b
  shift 3
  for b in "$@"; do
    [ "$mode" = scrambled ] && b=$(scrambled "$b")
    text+=$(printf '\\x%02x' "$b")
  done
  printf "$text" | dd of="$file" bs=1 seek="$at" conv=notrunc status=none
}
# A 32-bit little-endian integer.
poke32() {
  local v=$(($4 & 0xFFFFFFFF))
  poke "$1" "$2" "$3" $((v & 255)) $(((v >> 8) & 255)) $(((v >> 16) & 255)) $(((v >> 24) & 255))
}
