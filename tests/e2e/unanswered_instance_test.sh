#!/usr/bin/env bash
# A start asks every running instance to close and waits for each. One that cannot answer (its
# loop held by a modal message box) is passed over after one wait of 10 s and named on standard
# error: the new start then runs beside it, and a later start still closes the new one.
source "$(dirname "$0")/lib.sh"
own_instance_scope
start_xvfb 1024x768
cd "$work"

# A viewer whose loop cannot answer: stopped, it takes the close request into its socket's
# queue and never handles it, as one held by a modal message box does.
start held "$ZELVO"
held=$last_pid
wait_window 30 >/dev/null || fail_program "$held" held "no window"
kill -STOP "$held"
# A stopped process keeps a termination pending: it is let go whatever the test's end.
trap 'kill -CONT "$held" 2>/dev/null || true; cleanup' EXIT

# A new start waits 10 s for it, once, and then shows its own window.
began=$SECONDS
start second "$ZELVO"
second=$last_pid
for ((i = 0; i < 1200; i++)); do
  [ "$(viewer_windows | wc -l)" -ge 2 ] && break
  sleep 0.1
done
took=$((SECONDS - began))
[ "$(viewer_windows | wc -l)" -ge 2 ] || fail_program "$second" second "no window of the new start after $took s"
((took >= 9)) || fail "the new start did not wait for the held instance ($took s)"
grep -q "process $held did not answer" "$work/second.err" ||
  fail "the new start did not name process $held: $(cat "$work/second.err")"
wait_exit "$held" 0
[ "$exit_status" = running ] || fail "the held instance ended with $exit_status"

# A third start closes the second (it answers) and passes the held one over again.
start third "$ZELVO"
third=$last_pid
wait_exit "$second" 40
[ "$exit_status" = 0 ] || fail_program "$third" third "the second instance was not closed ($exit_status)"
for ((i = 0; i < 400; i++)); do
  [ "$(viewer_windows | wc -l)" -eq 2 ] && grep -q "process $held" "$work/third.err" && break
  sleep 0.1
done
grep -q "process $held did not answer" "$work/third.err" ||
  fail_program "$third" third "the third start did not name process $held"
[ "$(viewer_windows | wc -l)" -eq 2 ] || fail_program "$third" third "the third start shows no window"

# Let go, the held viewer handles the close request it was sent and ends.
kill -CONT "$held"
wait_exit "$held" 20
[ "$exit_status" = 0 ] || fail "the held instance, let go, ended with $exit_status"
"$ZELVO_TEST_BIN_DIR/x-close-window" "$(wait_window 5)"
wait_exit "$third" 20
[ "$exit_status" = 0 ] || fail "the third instance ended with $exit_status"
pass
