#!/usr/bin/env bash
# Where the kernel gives large pages only to memory advised so, the viewer starts itself once
# more with the allocator's large pages (glibc.malloc.hugetlb=1), so that the graphics driver's
# textures come in large pages: the same process shows the window, with the tunable in its
# environment. A setting of that tunable the user made stays as it is. Elsewhere nothing
# changes. Each start still shows its window and ends with status 0.
source "$(dirname "$0")/lib.sh"
own_instance_scope
start_xvfb 1024x768
cd "$work"

on_request=0
grep -q '\[madvise\]' /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null && on_request=1

# given tunables | what the viewer runs with where large pages come on request | elsewhere
cases=(
  "|glibc.malloc.hugetlb=1|"
  "glibc.malloc.hugetlb=0|glibc.malloc.hugetlb=0|glibc.malloc.hugetlb=0"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r given on_req elsewhere <<<"$entry"
  want=$elsewhere
  ((on_request)) && want=$on_req
  if [ -n "$given" ]; then
    start viewer env GLIBC_TUNABLES="$given" "$ZELVO"
  else
    start viewer env -u GLIBC_TUNABLES "$ZELVO"
  fi
  viewer=$last_pid
  window=$(wait_window 30) || fail_program "$viewer" viewer "no window (tunables given: '$given')"
  got=$(tr '\0' '\n' <"/proc/$viewer/environ" | sed -n 's/^GLIBC_TUNABLES=//p')
  [ "$got" = "$want" ] ||
    fail "given '$given', the viewer (pid $viewer) runs with tunables '$got', not '$want'"
  "$ZELVO_TEST_BIN_DIR/x-close-window" "$window"
  wait_exit "$viewer" 20
  [ "$exit_status" = 0 ] || fail "given '$given', the viewer ended with $exit_status"
done
pass
