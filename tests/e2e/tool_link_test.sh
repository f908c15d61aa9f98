#!/usr/bin/env bash
# zelvo-tool link on a tour's link file that holds a comment and a line that is no record:
# list (text and --json, with the target files found next to it), remove and add keep every
# other line byte for byte; bad names and numbers are refused with the reason and the file
# left as it was; the viewer then walks by the edited file.
source "$(dirname "$0")/lib.sh"
own_instance_scope
mkdir -p "$work/T" "$work/elsewhere"
cp "$ZELVO_BIN_DIR"/demo/{360_Hall.360,360_Garden.360} "$work/T/"
links="$work/T/360.pan"
{
  printf '# The demo tour, by hand\r\n'
  printf '"360_Hall.360" 35.5 -4.0 40 "Garden" 160.0 0 84\r\n'
  printf 'not a record: "x" 1 2\r\n'
  printf '"360_Garden.360" -20.0 -4.0 40 "Hall" -144.5 0 84\r\n'
} >"$links"
cd "$work/elsewhere"

"$TOOL" link list "$links" >list.txt || fail "list: $(cat list.txt)"
[ "$(grep -vc '^#' list.txt)" = 2 ] || fail "list shows $(cat list.txt)"
grep -q $'^360_Hall.360\t35.5\t-4\t40\tGarden\t160\t0\t84\t360_Garden.360$' list.txt ||
  fail "the Hall's record is listed as: $(cat list.txt)"

"$TOOL" link remove "$links" Hall garden >/dev/null || fail "remove Hall garden"
"$TOOL" link add "$links" Hall 0 0 40 Garden 170.5 -2 84 || fail "add Hall Garden"
expected=$(printf '# The demo tour, by hand\r\nnot a record: "x" 1 2\r\n%s\r\n%s\r\n' \
  '"360_Garden.360" -20.0 -4.0 40 "Hall" -144.5 0 84' '"Hall" 0 0 40 "Garden" 170.5 -2 84' | od -c)
[ "$(od -c <"$links")" = "$expected" ] || fail "the edited file: $(cat -A "$links")"

"$TOOL" link list "$links" --json >list.json || fail "list --json"
python3 - list.json <<'PY' || fail "the JSON list: $(cat list.json)"
import json, sys
links = json.load(open(sys.argv[1]))["links"]
assert [(l["from"], l["to"], l["target"]) for l in links] == [
    ("360_Garden.360", "Hall", "360_Hall.360"), ("Hall", "Garden", "360_Garden.360")]
assert (links[1]["linkYaw"], links[1]["startYaw"], links[1]["startPitch"]) == (0, 170.5, -2)
PY

# Refusals: the reason, status 1, the file unchanged.
cp "$links" before.pan
refused() {
  local want=$1
  shift
  if "$TOOL" link "$@" 2>err.txt; then fail "link $* was taken"; fi
  grep -q "$want" err.txt || fail "link $*: $(cat err.txt)"
  cmp -s "$links" before.pan || fail "link $* changed the file"
}
refused 'double quote' add "$links" 'Ha"ll' 0 0 40 Garden 0 0 84
refused 'name is empty' add "$links" Hall 0 0 40 '' 0 0 84
refused 'pitch 95 is outside' add "$links" Hall 0 95 40 Garden 0 0 84
refused 'field of view 0 is outside' add "$links" Hall 0 0 40 Garden 0 0 0
refused 'no number' add "$links" Hall 0 0 wide Garden 0 0 84
refused 'no link from Hall to Cellar' remove "$links" Hall Cellar
refused 'usage' add "$links" Hall

# The viewer, started on the edited file from another folder, opens its first record's area
# (the Garden) and walks by the kept record to the Hall and by the added one back.
start_xvfb 1280x1024
wait_hook=hold_view
start viewer "$ZELVO" "$links"
viewer=$last_pid
wait_window 30 >/dev/null || fail_program "$viewer" viewer "no window"
expect_screen 60 1-garden is_garden_screen "the Garden is not shown"
hold_view
xdotool click 1
expect_screen 60 2-hall is_hall_screen "no walk by the kept record"
hold_view
xdotool click 1
expect_screen 60 3-garden is_garden_screen "no walk by the added record"
xdotool key Escape
wait_exit "$viewer" 10
pass
