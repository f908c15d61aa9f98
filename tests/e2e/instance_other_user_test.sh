#!/usr/bin/env bash
# Another local user against the running viewers (the tests run as root; user nobody is the
# other user). The viewer's socket lives in a folder only its user can enter, and its listener
# closes connections of other users: a byte from nobody does not close the viewer; silent
# connections (nobody's or its own user's) do not keep a new start from taking over; names
# taken first by nobody in the shared temporary folder do not keep a new start from showing its
# window. A start on one display closes no viewer on another.
source "$(dirname "$0")/lib.sh"
own_instance_scope
start_xvfb 1024x768
copy_tour "$work/tour"
cd "$work/tour"

# The shared temporary folder, as /tmp is, and no runtime folder: the socket goes into a
# folder made there, zelvo-<uid>, that only this user can enter.
chmod 755 "$work"
mkdir -m 1777 "$work/tmp"
export TMPDIR="$work/tmp"
unset XDG_RUNTIME_DIR
private="$TMPDIR/zelvo-$(id -u)"
nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
# Debian's own Python (the package python3), which every user may run.
python=/usr/bin/python3

# What nobody does: "close PATH..." connects to each and sends a close request (or finds the
# connection dropped already); "hold N
# PATH..." keeps N silent connections to each; "squat FOLDER NAME..." makes the folder (open to
# all) and listens under each name in it. Each prints what it did; hold and squat then stay.
cat >"$work/peer.py" <<'PY'
import os, socket, sys, time
what, args = sys.argv[1], sys.argv[2:]
def connection(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.setblocking(False)
    s.connect(path)
    return s
kept = []
if what == "close":
    for path in args:
        try:
            kept.append(connection(path))
        except OSError as e:
            print("refused:", os.strerror(e.errno))
            continue
        try:
            kept[-1].send(b"close\n")
            print("connected, sent")
        except OSError as e:  # the listener may hang up first
            print("connected, dropped:", os.strerror(e.errno))
    sys.exit(0)
if what == "hold":
    for path in args[1:]:
        for _ in range(int(args[0])):
            try:
                kept.append(connection(path))
            except OSError:
                pass
    print("held", len(kept), flush=True)
if what == "squat":
    os.makedirs(args[0], exist_ok=True)
    os.chmod(args[0], 0o777)
    for name in args[1:]:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.bind(os.path.join(args[0], name))
        s.listen(1)
        kept.append(s)
    print("squatted", len(kept), flush=True)
time.sleep(120)
PY
chmod 644 "$work/peer.py"

# Waits up to $1 seconds until $2 lines of "$work/$3.out" are there.
wait_lines() {
  local i
  for ((i = 0; i < $1 * 10; i++)); do
    [ "$(wc -l <"$work/$3.out")" -ge "$2" ] && return 0
    sleep 0.1
  done
  return 1
}

start first ./zelvo 360_Hall.360
first=$last_pid
wait_window 30 >/dev/null || fail_program "$first" first "no window"
[ "$(stat -c %a "$private")" = 700 ] || fail "the socket's folder has mode $(stat -c %a "$private")"
socket=$(find "$private" -type s)
[ "$(echo "$socket" | wc -l)" = 1 ] && [ -n "$socket" ] || fail "sockets in $private: $socket"

# 1. A close request from nobody: the folder keeps it out. With the folder and the socket
#    opened to all (as a looser folder would be), the listener itself refuses the other user.
"${nobody[@]}" "$python" "$work/peer.py" close "$socket" >"$work/nobody-close.out"
grep -q "refused: Permission denied" "$work/nobody-close.out" ||
  fail "nobody reached the socket: $(cat "$work/nobody-close.out")"
chmod 711 "$private"
chmod 777 "$socket"
"${nobody[@]}" "$python" "$work/peer.py" close "$socket" >"$work/nobody-open.out"
grep -q connected "$work/nobody-open.out" || fail "nobody could not connect: $(cat "$work/nobody-open.out")"
wait_exit "$first" 2
[ "$exit_status" = running ] || fail "a close request from nobody ended the viewer ($exit_status)"

# 2. Silent connections from nobody and from the viewer's own user, more than the socket
#    queues; then the folder is the user's alone again and a new start takes over.
start nobody-hold "${nobody[@]}" "$python" "$work/peer.py" hold 64 "$socket"
start own-hold "$python" "$work/peer.py" hold 64 "$socket"
wait_lines 20 1 nobody-hold || fail "nobody's connections: $(cat "$work/nobody-hold.err")"
wait_lines 20 1 own-hold || fail "the own user's connections: $(cat "$work/own-hold.err")"
chmod 700 "$private"
for peer in nobody-open nobody-hold own-hold; do echo "$peer: $(cat "$work/$peer.out")"; done \
  >"$out_dir/peers.txt"
start second ./zelvo 360_Garden.360
second=$last_pid
wait_exit "$first" 30
[ "$exit_status" = 0 ] ||
  fail_program "$second" second "silent connections kept the first viewer open ($exit_status)"
wait_window 30 >/dev/null || fail_program "$second" second "no window of the new start"
! grep -q "did not answer\|starting beside" "$work/second.err" ||
  fail "the new start went beside the first: $(cat "$work/second.err")"
"$ZELVO_TEST_BIN_DIR/x-close-window" "$(wait_window 5)"
wait_exit "$second" 20
[ "$exit_status" = 0 ] || fail "the second viewer ended with $exit_status"

# 3. nobody takes the folder's name in another shared temporary folder first, and every
#    socket name in it: the start shows its window all the same (its socket goes into a
#    folder of its own under ~/.cache), and a later start still closes it.
mkdir -m 1777 "$work/tmp2"
name=$(basename "$socket")
names=("$name")
for ((slot = 1; slot < 16; slot++)); do names+=("$name%23$slot"); done
start squat "${nobody[@]}" "$python" "$work/peer.py" squat "$work/tmp2/zelvo-$(id -u)" "${names[@]}"
wait_lines 20 1 squat || fail "nobody could not take the names: $(cat "$work/squat.err")"
mkdir -p "$work/home"
start third env TMPDIR="$work/tmp2" HOME="$work/home" ./zelvo 360_Hall.360
third=$last_pid
wait_window 30 >/dev/null || fail_program "$third" third "names taken by nobody: no window"
[ -n "$(find "$work/home/.cache" -type s)" ] || fail "no socket under the home's .cache"
start fourth env TMPDIR="$work/tmp2" HOME="$work/home" ./zelvo 360_Garden.360
wait_exit "$third" 30
[ "$exit_status" = 0 ] || fail_program "$last_pid" fourth "a later start did not close the third ($exit_status)"
fourth=$last_pid
wait_window 30 >/dev/null || fail_program "$fourth" fourth "no window of the fourth start"
"$ZELVO_TEST_BIN_DIR/x-close-window" "$(wait_window 5)"
wait_exit "$fourth" 20
[ "$exit_status" = 0 ] || fail "the fourth viewer ended with $exit_status"

# 4. A viewer on another display stays when a start on this one shows its window.
this_display=$DISPLAY
mkfifo "$work/displayfd2"
Xvfb -displayfd 3 -noreset -screen 0 640x480x24 -nolisten tcp 3>"$work/displayfd2" \
  >"$work/xvfb2.log" 2>&1 &
pids+=("$!")
read -r other <"$work/displayfd2"
DISPLAY=":$other" start elsewhere ./zelvo 360_Hall.360
elsewhere=$last_pid
DISPLAY=":$other" wait_window 30 >/dev/null || fail_program "$elsewhere" elsewhere "no window on :$other"
start here ./zelvo 360_Garden.360
here=$last_pid
wait_window 30 >/dev/null || fail_program "$here" here "no window on $this_display"
# The start closed what it would close before its window showed.
wait_exit "$elsewhere" 0
[ "$exit_status" = running ] || fail "the start on $this_display closed the viewer on :$other ($exit_status)"
DISPLAY=":$other" "$ZELVO_TEST_BIN_DIR/x-close-window" "$(DISPLAY=":$other" wait_window 5)"
"$ZELVO_TEST_BIN_DIR/x-close-window" "$(wait_window 5)"
wait_exit "$elsewhere" 20
[ "$exit_status" = 0 ] || fail "the viewer on :$other ended with $exit_status"
wait_exit "$here" 20
[ "$exit_status" = 0 ] || fail "the viewer on $this_display ended with $exit_status"
pass
