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
  status=$(wait_exit "$last_pid" 5)
  [ "$status" = 0 ] || fail "x.scr $args ended with $status"
done
start configure "$work/UPPER.SCR" -c
[ "$(wait_exit "$last_pid" 5)" = 0 ] || fail "UPPER.SCR -c"
[ -z "$(viewer_windows)" ] || fail "a configure request opened a window"

start preview "$work/x.scr" /p 4242
status=$(wait_exit "$last_pid" 10)
[ "$status" = 255 ] || fail "/p 4242 without such a window ended with $status"
[ -z "$(viewer_windows)" ] || fail "a preview without parent showed a window"
pass
