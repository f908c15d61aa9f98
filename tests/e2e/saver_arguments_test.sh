#!/usr/bin/env bash
# A copy named ".scr" reads the screen-saver arguments: configure requests end at once with
# status 0 and no window; a preview parent that does not exist ends with 255 before anything
# is shown.
source "$(dirname "$0")/lib.sh"
start_xvfb 800x600
cd "$work"
cp "$ZELVO" "$work/x.scr"
cp "$ZELVO" "$work/UPPER.SCR"

for args in "/c" "-C" "c" "/c:12345"; do
  start configure "$work/x.scr" $args
  wait_exit "$last_pid" 5; status=$exit_status
  [ "$status" = 0 ] || fail "x.scr $args ended with $status"
done
start configure "$work/UPPER.SCR" -c
wait_exit "$last_pid" 5; [ "$exit_status" = 0 ] || fail "UPPER.SCR -c"
[ -z "$(viewer_windows)" ] || fail "a configure request opened a window"

start preview "$work/x.scr" /p 4242
wait_exit "$last_pid" 10; status=$exit_status
[ "$status" = 255 ] || fail "/p 4242 without such a window ended with $status"
[ -z "$(viewer_windows)" ] || fail "a preview without parent showed a window"

# The preview draws into the window it is given (here the root window) and keeps its own
# window hidden; a later start of the program closes it through that hidden window.
root=$(xwininfo -root | awk '/Window id/ {print $4}')
start preview "$work/x.scr" /p $((root))
preview=$last_pid
sleep 2
wait_exit "$preview" 0; [ "$exit_status" = running ] || fail "the preview ended by itself (status $exit_status): $(cat "$work/preview.err")"
[ -z "$(viewer_windows)" ] || fail "the preview showed its own window"
screenshot preview-in-root
start viewer "$ZELVO"
wait_exit "$preview" 15; status=$exit_status
[ "$status" = 0 ] || fail "a later start did not close the preview (status $status)"
wait_window 20 >/dev/null || fail "the later viewer shows no window"
pass
