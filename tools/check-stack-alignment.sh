#!/bin/sh
# Reads the alignment GCC records for every wide (32- or 64-byte) operand
# on the stack in the final RTL dumps (-fdump-rtl-final) given as
# arguments, and fails if one assumes more than 16 bytes in a function
# whose frame is not realigned.
#
# 64-bit Windows aligns the stack to 16 bytes only. A GCC that records a
# wider alignment for a stack slot there may address it with an aligned
# AVX move (vmovapd/vmovdqa64), which faults when the slot is not so
# aligned (GCC PR 54412). The assembly cannot show this for a compiler
# patched to emit unaligned moves (Debian's mingw-w64 GCC is), but the
# alignment the compiler assumed stays in the RTL.
#
# A stack operand is a memory reference based directly on the stack or
# frame pointer (spill slots, %sfp, and locals). Over-aligned locals that
# GCC places in a block it aligns at run time are reached through another
# register and need no check. A frame is realigned when the function ANDs
# the stack pointer with a negative mask.
#
# Prints one line per file: its wide stack operands, how many assume more
# than 16 bytes, in how many realigned functions; then any offender.
# Usage: check-stack-alignment.sh FILE.final...
set -u
[ $# -gt 0 ] || { echo "usage: $0 FILE.final..." >&2; exit 2; }
status=0
for dump in "$@"; do
    awk -v file="$dump" '
    function flush_insn(   text, m, attrs, size, align) {
        text = insn
        insn = ""
        if (text ~ /\(set \(reg\/f:DI 7 sp\) *\(and:DI \(reg\/f:DI 7 sp\)/) realigned[fn] = 1
        # Each memory reference based on sp (7) or bp (6), then its
        # attributes "[alias expr Ssize Aalign]".
        while (match(text, /\(mem[^ ]*:[A-Z0-9]+ (\(plus:DI )?\(reg\/f:DI (7 sp|6 bp)\)/)) {
            text = substr(text, RSTART + RLENGTH)
            if (!match(text, /\[[0-9]+ [^]]* S[0-9]+ A[0-9]+[^]]*\]/)) continue
            attrs = substr(text, RSTART, RLENGTH)
            match(attrs, / S[0-9]+ /); size = substr(attrs, RSTART + 2, RLENGTH - 3) + 0
            match(attrs, / A[0-9]+/); align = substr(attrs, RSTART + 2, RLENGTH - 2) + 0
            if (size < 32) continue
            wide++
            if (align > 128) { over[fn]++; over_total++ }
        }
    }
    /^;; Function / { flush_insn(); fn = $3; next }
    /^\(/ { flush_insn() }
    { insn = insn " " $0 }
    END {
        flush_insn()
        bad = 0; fixed = 0
        for (f in over) {
            if (f in realigned) fixed++
            else { bad++; printf "  %s: %d wide stack operands assume more than 16 bytes, frame not realigned\n", f, over[f] }
        }
        printf "%s: %d wide stack operands, %d assume more than 16 bytes (%d functions, all realigned: %s)\n",
               file, wide, over_total + 0, length(over), bad ? "no" : "yes"
        exit bad ? 1 : 0
    }' "$dump" || status=1
done
exit $status
