#!/usr/bin/env bash
# zelvo-tool's outputs as one whole file each: written through a hidden temporary file in the
# output's own folder, so that nothing else ever shows there; an output that is a symbolic link
# updates the file it names and the link stays; a file written over keeps its mode, a new one
# gets the ordinary mode of the umask; an output that cannot be written is refused with nothing
# left behind.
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

# Through a link: the file it names is replaced, the link stays, no temporary file anywhere.
mkdir kept
echo old >kept/real.360
ln -s kept/real.360 link.360
"$TOOL" pack -o link.360 "${faces[@]}" || fail "pack through a link"
[ -L link.360 ] || fail "the link was replaced by a file"
cmp -s kept/real.360 out/new.360 || fail "the file the link names does not hold the panorama"
[ "$(ls -A kept)" = real.360 ] || fail "beside the linked file: $(ls -A kept | tr '\n' ' ')"

# An output that cannot be written: refused with the reason, nothing written.
if "$TOOL" pack -o missing/out.360 "${faces[@]}" 2>err.txt; then fail "pack into a missing folder succeeded"; fi
grep -q "cannot be written: No such file or directory" err.txt || fail "refusal: $(cat err.txt)"
[ ! -e missing ] || fail "a missing folder was made"
pass
