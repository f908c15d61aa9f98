#!/usr/bin/env bash
# The defences of the shipped programs, read from what the build made: each program is a
# position-independent executable (ELF type DYN, PIE in FLAGS_1) with its relocations made
# read-only (GNU_RELRO) before main (BIND_NOW), calls the stack protector's check and the
# checked libc functions of _FORTIFY_SOURCE; and every source of Zelvo's own was compiled with
# -fstack-protector-strong and -D_FORTIFY_SOURCE.
#
# Usage: hardening_test.sh BUILD_DIR SOURCE_DIR PROGRAM...
set -u
build=${1:?usage: hardening_test.sh BUILD_DIR SOURCE_DIR PROGRAM...}
source=${2:?}
shift 2
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

for program in "$@"; do
    name=$(basename "$program")
    [ -x "$program" ] || { fail "$program has not been built"; continue; }
    header=$(readelf -h "$program") || { fail "readelf cannot read $program"; continue; }
    grep -Eq 'Type:[[:space:]]+DYN' <<<"$header" || fail "$name is no position-independent executable: $(grep Type: <<<"$header")"
    dynamic=$(readelf -d "$program")
    grep -Eq 'FLAGS_1.*Flags:.*\bPIE\b' <<<"$dynamic" || fail "$name has no PIE flag"
    grep -Eq '\(FLAGS\).*BIND_NOW|FLAGS_1.*\bNOW\b' <<<"$dynamic" || fail "$name does not bind now"
    readelf -lW "$program" | grep -q GNU_RELRO || fail "$name has no read-only relocations (GNU_RELRO)"
    imports=$(nm -D --undefined-only "$program" 2>/dev/null | awk '{print $NF}')
    grep -q '^__stack_chk_fail' <<<"$imports" || fail "$name never calls the stack protector's check"
    grep -v '^__stack_chk' <<<"$imports" | grep -Eq '^__[a-z0-9_]+_chk(@|$)' ||
        fail "$name calls none of the checked libc functions of _FORTIFY_SOURCE"
    echo "$name: PIE, GNU_RELRO, BIND_NOW; imports $(grep -Ec '_chk(@|$)' <<<"$imports") checked functions"
done

# Zelvo's own sources (not the generated pictures, not the test programs): every command.
commands=$build/compile_commands.json
if [ ! -s "$commands" ]; then
    fail "no $commands"
else
    checked=0
    while IFS=$'\t' read -r file command; do
        case "$file" in "$source"/src/* | "$source"/tools/*) ;; *) continue ;; esac
        checked=$((checked + 1))
        for flag in -fstack-protector-strong -D_FORTIFY_SOURCE= -fstack-clash-protection -fcf-protection; do
            [[ " $command" == *" $flag"* ]] || fail "${file#"$source"/} is compiled without $flag"
        done
    done < <(awk '
        /^  "command": / { command = $0 }
        /^  "file": / { sub(/^  "file": "/, ""); sub(/",?$/, ""); print $0 "\t" command }' "$commands")
    [ "$checked" -gt 0 ] || fail "no source of src/ or tools/ in $commands"
    echo "$checked sources compiled with the stack protector and _FORTIFY_SOURCE"
fi

[ "$failures" -eq 0 ] || exit 1
echo "PASS: hardening"
