#!/usr/bin/env bash
# zelvo-tool's outputs as one whole file each: written through a hidden temporary file in the
# output's own folder, so that nothing else ever shows there; an output that is a symbolic link
# is replaced by the file, never written through; a file written over keeps its mode, a new one
# gets the ordinary mode of the umask; an output that cannot be written is refused with nothing
# left behind. In a folder another user can write, that user can neither redirect the write
# nor change the mode of another file.
source "$(dirname "$0")/lib.sh"
cd "$work"
"$TOOL" unpack "$ZELVO_BIN_DIR/demo/360_Hall.360" hall || fail "unpack of the demo hall"
faces=(hall/front.jpg hall/right.jpg hall/back.jpg hall/left.jpg hall/up.jpg hall/down.jpg)

# A new file: the umask's mode, and nothing else in its folder.
mkdir out
(umask 027 && "$TOOL" pack -o out/new.360 "${faces[@]}") || fail "pack into a new file"
[ "$(stat -c %a out/new.360)" = 640 ] || fail "a new file under umask 027 has mode $(stat -c %a out/new.360), not 640"
[ "$(ls -A out)" = new.360 ] || fail "beside the new file: $(ls -A out | tr '\n' ' ')"

# Written over: the file keeps its own mode.
chmod 600 out/new.360
"$TOOL" pack -o out/new.360 "${faces[@]}" || fail "pack over an existing file"
[ "$(stat -c %a out/new.360)" = 600 ] || fail "a file written over has mode $(stat -c %a out/new.360), not its own 600"

# Over a link: the link goes and the panorama takes its name; the file it named is left alone,
# and no temporary file shows anywhere.
mkdir kept
echo old >kept/real.360
ln -s kept/real.360 link.360
"$TOOL" pack -o link.360 "${faces[@]}" || fail "pack over a link"
[ ! -L link.360 ] || fail "the output link was written through"
cmp -s link.360 out/new.360 || fail "the output does not hold the panorama"
[ "$(cat kept/real.360)" = old ] || fail "the file the link named was changed"
[ "$(ls -A kept)" = real.360 ] || fail "beside the linked file: $(ls -A kept | tr '\n' ' ')"

# A folder everyone can write (no sticky bit): user nobody plants a link to a private file of
# ours under the output's name, and swaps every temporary it sees for such a link while pack
# runs again and again. Whatever the timing, the private file keeps its bytes and mode, and each
# pack writes a whole panorama or refuses with a reason.
chmod 755 "$work"
mkdir -m 777 shared
echo secret >private
chmod 600 private
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }
as_nobody ln -s "$work/private" shared/tour.360
# shellcheck disable=SC2016
as_nobody bash -c 'cd "$1" || exit 1
  for ((i = 0; i < 200000 && ! -e stop; i++)); do
    for f in .tour.360.*; do [ -e "$f" ] && ln -sfn "$2" "$f" 2>/dev/null; done
    [ -L tour.360 ] || { rm -f tour.360; ln -s "$2" tour.360; } 2>/dev/null
  done' racer "$work/shared" "$work/private" &
racer=$!
pids+=("$racer")
refused=0
for ((run = 0; run < 40; run++)); do
  status=0
  "$TOOL" pack -o shared/tour.360 "${faces[@]}" 2>err.txt || status=$?
  case $status in
    0) ;;
    1) grep -q "cannot be written" err.txt || fail "run $run: refusal without reason: $(cat err.txt)"
       refused=$((refused + 1)) ;;
    *) fail "run $run: status $status: $(cat err.txt)" ;;
  esac
  [ "$(cat private)" = secret ] || fail "run $run: the private file was replaced"
  [ "$(stat -c %a private)" = 600 ] || fail "run $run: the private file became mode $(stat -c %a private)"
done
touch shared/stop
wait "$racer" || true
echo "40 runs raced, $refused refused" >"$out_dir/race.txt"
rm -f shared/tour.360
"$TOOL" pack -o shared/tour.360 "${faces[@]}" || fail "pack into the shared folder, not raced"
cmp -s shared/tour.360 out/new.360 || fail "the shared folder's output does not hold the panorama"

# An output that cannot be written: refused with the reason, nothing written.
if "$TOOL" pack -o missing/out.360 "${faces[@]}" 2>err.txt; then fail "pack into a missing folder succeeded"; fi
grep -q "cannot be written: No such file or directory" err.txt || fail "refusal: $(cat err.txt)"
[ ! -e missing ] || fail "a missing folder was made"
pass
