#!/usr/bin/env bash
# Where the kernel gives large pages only to memory advised so, the viewer starts itself once
# more with the allocator's large pages (glibc.malloc.hugetlb=1), so that the graphics driver's
# textures come in large pages: the same process shows the window, with the tunable in its
# environment. A setting of that tunable the user made stays as it is. Elsewhere nothing
# changes. Each start still shows its window and ends with status 0. The process keeps its
# name (zelvo, not the "exe" of /proc/self/exe), and the programs it starts get the
# environment the user gave it: the settings program F5 hands the process to sees no tunable
# the viewer added.
source "$(dirname "$0")/lib.sh"
own_instance_scope
start_xvfb 1024x768
isolate_home
copy_demo
cd "$work"

# The value of variable $2 in the environment process $1 was started with, or "unset".
start_env() {
  tr '\0' '\n' <"/proc/$1/environ" | awk -v name="$2" '
    index($0, name "=") == 1 { print substr($0, length(name) + 2); found = 1 }
    END { if (!found) print "unset" }'
}

# Starts $@ under the tunables $given: none at all when $given is empty.
start_given() {
  local name=$1
  shift
  if [ -n "$given" ]; then
    start "$name" env GLIBC_TUNABLES="$given" "$@"
  else
    start "$name" env -u GLIBC_TUNABLES "$@"
  fi
}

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
  start_given viewer "$ZELVO"
  viewer=$last_pid
  window=$(wait_window 30) || fail_program "$viewer" viewer "no window (tunables given: '$given')"
  got=$(tr '\0' '\n' <"/proc/$viewer/environ" | sed -n 's/^GLIBC_TUNABLES=//p')
  [ "$got" = "$want" ] ||
    fail "given '$given', the viewer (pid $viewer) runs with tunables '$got', not '$want'"
  name=$(cat "/proc/$viewer/comm")
  [ "$name" = zelvo ] || fail "given '$given', the viewer's process is named '$name'"
  pgrep -x zelvo | grep -qx "$viewer" || fail "pgrep -x zelvo does not find the viewer ($viewer)"
  "$ZELVO_TEST_BIN_DIR/x-close-window" "$window"
  wait_exit "$viewer" 20
  [ "$exit_status" = 0 ] || fail "given '$given', the viewer ended with $exit_status"
done

# F5 execs the settings program in the viewer's process: the environment it starts with is
# the one the user gave the viewer, also where the user set other tunables (to which the
# restart added its own).
for given in "" "glibc.malloc.hugetlb=0" "glibc.malloc.arena_max=2"; do
  make_settings_program
  cd "$demo_dir"
  start_given viewer "$app_dir/zelvo" 360_Hall.360
  viewer=$last_pid
  cd "$work"
  window=$(wait_window 30) || fail_program "$viewer" viewer "no window (tunables given: '$given')"
  wait_colour hall 60 || fail "the viewer does not show the hall (mean $last_mean)"
  xdotool key --window "$window" F5
  wait_file "$settings_marker" 60 || fail_program "$viewer" viewer "F5 started no settings program"
  got=$(start_env "$viewer" GLIBC_TUNABLES)
  [ "$got" = "${given:-unset}" ] ||
    fail "given '$given', the settings program runs with tunables '$got'"
  [ "$(start_env "$viewer" ZELVO_RESTARTED_AS)" = unset ] ||
    fail "the settings program inherits the viewer's restart mark"
  touch "$settings_release"
  wait_exit "$viewer" 30
  [ "$exit_status" = 0 ] || fail "given '$given', the settings program ended with $exit_status"
done
pass
