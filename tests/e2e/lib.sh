# Shared helpers of the end-to-end tests: each test gets its own Xvfb, its own temporary
# folder, and ways to wait for windows and processes and to keep screenshots.
set -euo pipefail

: "${ZELVO_BIN_DIR:?}" "${ZELVO_TEST_OUTPUT:?}"
ZELVO="$ZELVO_BIN_DIR/zelvo"
TOOL="$ZELVO_BIN_DIR/zelvo-tool"
TITLE=$'360x180\u00b0 Zelvo'
export ZELVO_NO_MESSAGE_BOX=1
export ZELVO_INSTANCE_SCOPE="${ZELVO_INSTANCE_SCOPE:-e2e.$$}"

test_name=$(basename "$0" .sh)
out_dir="$ZELVO_TEST_OUTPUT/$test_name"
rm -rf "$out_dir"
mkdir -p "$out_dir"
work=$(mktemp -d)
pids=()

cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
pass() { echo "PASS: $test_name"; }

# Starts an Xvfb of its own (1280x1024 unless given) and exports DISPLAY.
start_xvfb() {
  local size=${1:-1280x1024} fifo fd
  fifo="$work/displayfd"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$fifo" >"$work/xvfb.log" 2>&1 &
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

# The window's UTF-8 title (_NET_WM_NAME).
window_title() { xprop -id "$1" _NET_WM_NAME | sed -n 's/^_NET_WM_NAME(UTF8_STRING) = "\(.*\)"$/\1/p'; }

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
