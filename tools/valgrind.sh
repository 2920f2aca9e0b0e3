#!/bin/sh
# The R tests of the two .Call routines with R running under valgrind's
# memcheck. Fails on any memory error and on any block definitely lost;
# R's own known reports, if any, are silenced by tools/valgrind.supp (one
# comment per entry). Then sums up what concerns the package's own code:
# the error and leak records whose stack passes through brenzel.so, and
# fails on any such record too.
# Usage: valgrind.sh LOG_DIR [TALLY_FILE] [TEST_FILE_PATTERN]
set -u
logdir=$1
tally=${2:-}
# By default the tests of the two routines, the hostile-input table and
# the gctorture run: the user functions and plots add nothing native.
pattern=${3:-'^test-(chivals2|chimult-routine|hostile-input|gctorture)\.R$'}
cd "$(dirname "$0")/.."
mkdir -p "$logdir"
log=$logdir/valgrind.log
R=${R:-R}

vg="valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite"
# --track-origins=yes names the source of an uninitialised value but doubles
# the run time; add it through VALGRIND_EXTRA when diagnosing.
vg="$vg --num-callers=30 --suppressions=tools/valgrind.supp ${VALGRIND_EXTRA:-}"
vg="$vg --log-file=$log"
start=$(date +%s)
before=0
[ -n "$tally" ] && [ -f "$tally" ] && before=$(wc -l <"$tally")
# Tests too slow for valgrind's ~50-fold slowdown can skip themselves when
# BRENZEL_VALGRIND is set.
BRENZEL_VALGRIND=true $R -d "$vg" --vanilla --slave -f tools/run-r-tests.R --args "$tally" valgrind "$pattern"
rc=$?
echo "valgrind: $(( $(date +%s) - start )) s, log in $log"
grep -E '^==[0-9]+== +(ERROR SUMMARY|(definitely|indirectly|possibly) lost:)' "$log" |
    sed 's/^==[0-9]*== */valgrind: /'

# Records (errors and leaks) that involve the package: valgrind separates
# records by empty "==PID==" lines; count those whose stack passes through
# the package's library or sources.
own=$(awk 'BEGIN { RS = "==[0-9]+== *\n" } /brenzel\.so|binding\.cpp|kernels_[a-z]+\.cpp/ { n++ } END { print n + 0 }' "$log")
echo "valgrind: $own error or leak records with the package's code on their stack"
if [ "$rc" != 0 ] || [ "$own" != 0 ]; then
    # A valgrind finding counts as one failure, unless the tests' own
    # failures (counted by the R script) already mark the stage as failed.
    if [ -n "$tally" ]; then
        counted=$(tail -n "+$((before + 1))" "$tally" | awk '$1 == "valgrind" { f += $3 } END { print f + 0 }')
        [ "$counted" = 0 ] && echo "valgrind 0 1" >>"$tally"
    fi
    grep -E -A30 '^==[0-9]+== (Invalid|Conditional|Use of|Syscall|Mismatched|[0-9,]+ bytes in [0-9,]+ blocks are definitely)' "$log" | head -120
    exit 1
fi
exit 0
