#!/bin/sh
# `make test-platforms`: the package as other compilers and platforms build
# it, each stage adding its counts to one tally, as `make test` does.
#
#   clang-r         the package built by clang 14 with libc++ (a private
#                   R_MAKEVARS_USER), its R tests run ...
#   clang-identical ... and its results on fixed seeded cases identical()
#                   to those of the GCC build in lib/
#   native-clang    the native tests built with clang (its FMA variant too)
#   native-lto, native-O0, native-O3-native
#                   the native tests built by GCC with -flto=auto, at -O0
#                   and at -O3 -march=native (the object checks read
#                   -fno-lto objects)
#   check-*         tests/native/platform_check.cpp, every counting path
#                   against plain counting in both floating-point modes and
#                   at four stack offsets, built by
#                     gcc-x86-64       g++ at -O2 (the reference digest)
#                     clang-libcxx     clang++ -stdlib=libc++ at -O2
#                     clang-sanitize   the same under ASan and UBSan
#                     aarch64-gcc      aarch64-linux-gnu-g++, under qemu
#                     aarch64-clang    clang --target=aarch64-linux-gnu, under qemu
#                     windows          mingw-w64 g++ as shipped, under wine
#                     windows-wide     the same with the wide paths on
#                   each must match the reference digest bit for bit
#   windows-stack-alignment
#                   the RTL alignment check of the wide Windows build
#   windows-exports the DLL linked as R links it on Windows, with
#                   src/brenzel-win.def: it exports the six names
#
# Usage: [PLATFORM_STAGES="stage ..."] test-platforms.sh BUILD_DIR
set -u
cd "$(dirname "$0")/.."
out=${1:-build/platforms}
mkdir -p "$out"
tally=$out/tally
: >"$tally"
status=0
kernels="src/kernels_biv.cpp src/kernels_direct.cpp src/kernels_bitset.cpp"

# PLATFORM_STAGES, if set, names the stages to run (default: all).
stage() {
    name=$1
    shift
    case " ${PLATFORM_STAGES:-$name} " in
        *" $name "*) ;;
        *) return 0 ;;
    esac
    echo "== $name"
    before=$(wc -l <"$tally")
    if ! "$@"; then
        status=1
        [ "$(wc -l <"$tally")" = "$before" ] && echo "$name 0 1" >>"$tally"
    fi
}

# ---- clang 14 with libc++: the R package ----

# The package sources alone, so that the objects R leaves in src/ never mix
# the two compilers' builds.
clang_package() {
    pkg=$out/clang-pkg
    rm -rf "$pkg" "$out/lib-clang"
    mkdir -p "$pkg" "$out/lib-clang"
    cp -r DESCRIPTION NAMESPACE LICENSE R src inst man demo "$pkg"/
    rm -f "$pkg"/src/*.o "$pkg"/src/*.so
    R_MAKEVARS_USER=$(pwd)/tools/clang-libcxx.mk \
        R CMD INSTALL --no-multiarch --library="$out/lib-clang" "$pkg" \
        >"$out/clang-install.log" 2>&1 || { cat "$out/clang-install.log"; return 1; }
    grep -E '^clang\+\+.*-stdlib=libc\+\+' "$out/clang-install.log" | head -1
    BRENZEL_TEST_LIB=$out/lib-clang Rscript tools/run-r-tests.R "$tally" clang-r \
        >"$out/clang-r.log" 2>&1
    result=$?
    grep -E '^clang-r R tests:|Failure|Error' "$out/clang-r.log"
    return $result
}

clang_identical() {
    Rscript tools/platform-results.R lib "$out/results-gcc.rds" &&
        Rscript tools/platform-results.R "$out/lib-clang" "$out/results-clang.rds" &&
        Rscript tools/platform-results.R --compare "$out/results-gcc.rds" \
            "$out/results-clang.rds" "$tally" clang-identical
}

# ---- native tests under other compilers and flags ----

native() {
    name=$1
    shift
    sh tools/test-native.sh "$out/$name" "$tally" "$name" "$@" >"$out/$name.out" 2>&1
    result=$?
    grep -E 'tests passed|\*\*\*Failed|build failed' "$out/$name.out"
    return $result
}

# ---- the platform check on every target ----

reference_digest=""

# build_check NAME COMPILER FLAGS...: the check and the kernels in one
# program, $out/NAME/platform_check.
build_check() {
    name=$1 compiler=$2
    shift 2
    mkdir -p "$out/$name"
    # shellcheck disable=SC2086
    $compiler -std=c++17 -Wall "$@" -Isrc -Ibench tests/native/platform_check.cpp \
        $kernels bench/baselines.cpp -o "$out/$name/platform_check" \
        >"$out/$name/build.log" 2>&1 || { cat "$out/$name/build.log"; return 1; }
}

# run_check NAME RUNNER...: runs the check (through RUNNER, if given) and
# counts its checks, plus one for its digest against the reference.
run_check() {
    name=$1
    shift
    program=$out/$name/platform_check
    [ -f "$program.exe" ] && program=$program.exe  # mingw's linker adds it
    # (wine passes the program's CRLF line ends through)
    "$@" "$program" 2>&1 | tr -d '\r' >"$out/$name/run.log"
    result=$(grep -c '^platform-check: [0-9]* passed, 0 failed$' "$out/$name/run.log")
    grep -v '^platform-check: digest' "$out/$name/run.log" | tail -n 22
    line=$(grep -E '^platform-check: [0-9]+ passed, [0-9]+ failed' "$out/$name/run.log")
    digest=$(sed -n 's/^platform-check: digest //p' "$out/$name/run.log")
    [ -n "$line" ] || { echo "$name 0 1" >>"$tally"; return 1; }
    passed=$(echo "$line" | sed -E 's/.*: ([0-9]+) passed.*/\1/')
    failed=$(echo "$line" | sed -E 's/.* ([0-9]+) failed.*/\1/')
    [ -n "$reference_digest" ] || reference_digest=$digest
    if [ "$digest" = "$reference_digest" ]; then
        echo "platform-check: results bit-identical to the reference ($digest)"
        passed=$((passed + 1))
    else
        echo "platform-check: digest $digest differs from the reference $reference_digest"
        failed=$((failed + 1))
    fi
    echo "check-$name $passed $failed" >>"$tally"
    [ "$result" = 1 ] && [ "$failed" = 0 ]
}

check_on() {
    name=$1 runner=$2 compiler=$3
    shift 3
    build_check "$name" "$compiler" "$@" || return 1
    # shellcheck disable=SC2086
    run_check "$name" $runner
}

sanitize_env() {
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 "$@"
}

# ---- Windows ----

wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
# The prefix lives outside the checkout and is removed at the end: its
# drive C links to the home folder, and R CMD build copies the whole
# checkout before it drops what .Rbuildignore names, so a prefix under
# build/ would copy the home folder (and filled the disk once).
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/brenzel-wine.XXXXXX")
export WINEPREFIX WINEDEBUG=-all
remove_wine_prefix() {
    "$(dirname "$wine")/wineserver" -k 2>/dev/null
    rm -rf "$WINEPREFIX"
}
trap remove_wine_prefix EXIT
windows_flags="-O2 -static"

stack_alignment() {
    dumps=$(ls "$out"/windows-wide/*kernels_*.final 2>/dev/null)
    [ -n "$dumps" ] || { echo "no RTL dumps in $out/windows-wide"; return 1; }
    # shellcheck disable=SC2086
    sh tools/check-stack-alignment.sh $dumps >"$out/stack-alignment.log"
    result=$?
    cat "$out/stack-alignment.log"
    if [ "$result" = 0 ]; then
        echo "windows-stack-alignment $(echo "$dumps" | wc -l) 0" >>"$tally"
    else
        echo "windows-stack-alignment 0 1" >>"$tally"
    fi
    return $result
}

# The DLL linked as R links a package on Windows: with src/brenzel-win.def
# when the package has one, otherwise with a .def of every global symbol
# (R's rule in share/make/winshlib.mk). R itself is stood in for by an
# import library of the R API functions the binding calls.
windows_exports() {
    dir=$out/windows-dll
    mkdir -p "$dir"
    mingw=x86_64-w64-mingw32
    r_include=$(Rscript -e 'cat(R.home("include"))')
    for f in binding kernels_biv kernels_direct kernels_bitset; do
        $mingw-g++ -std=c++17 -O2 -Wall -DR_NO_REMAP -I"$r_include" \
            -c "src/$f.cpp" -o "$dir/$f.o" || return 1
    done
    { echo "LIBRARY R.dll"; echo "EXPORTS"
      $mingw-nm -u "$dir/binding.o" | awk '{print $2}' | grep -v '^chi_' |
          sed -E 's/^__imp_(.*)$/\1 DATA/'; } >"$dir/R.def"
    $mingw-dlltool -d "$dir/R.def" -l "$dir/libR.dll.a" || return 1
    { echo "EXPORTS"
      $mingw-nm "$dir"/*.o | sed -n 's/^.* [BCDRT] / /p' |
          sed -e '/[.]refptr[.]/d' -e '/[.]weak[.]/d'; } >"$dir/all.def"
    exports() {
        $mingw-objdump -p "$1" |
            sed -n '/Ordinal\/Name Pointer/,/^$/p' |
            sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort
    }
    for def in all.def brenzel-win.def; do
        [ "$def" = all.def ] && path=$dir/all.def || path=src/$def
        $mingw-g++ -shared -s -static-libgcc -o "$dir/brenzel-$def.dll" "$path" \
            "$dir"/*.o -L"$dir" -lR.dll || return 1
        exports "$dir/brenzel-$def.dll" >"$dir/exports-$def.txt"
        echo "with $def: $(wc -l <"$dir/exports-$def.txt") exports:" \
            $(cat "$dir/exports-$def.txt")
    done
    printf '%s\n' C_chimult C_chivals2 R_init_brenzel chi_biv chi_mult chi_mult_direct |
        sort >"$dir/expected.txt"
    if cmp -s "$dir/expected.txt" "$dir/exports-brenzel-win.def.txt"; then
        echo "windows-exports 1 0" >>"$tally"
    else
        echo "windows-exports 0 1" >>"$tally"
        return 1
    fi
}

stage clang-r clang_package
stage clang-identical clang_identical
stage native-clang native native-clang -DCMAKE_CXX_COMPILER=clang++
stage native-lto native native-lto -DCMAKE_CXX_FLAGS=-flto=auto
stage native-O0 native native-O0 -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g"
stage native-O3-native native native-O3-native -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-O3 -march=native"
stage check-gcc-x86-64 check_on gcc-x86-64 "" g++ -O2
stage check-clang-libcxx check_on clang-libcxx "" clang++ -O2 -stdlib=libc++
stage check-clang-sanitize check_on clang-sanitize sanitize_env clang++ -O1 -g -stdlib=libc++ \
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
stage check-aarch64-gcc check_on aarch64-gcc qemu-aarch64 aarch64-linux-gnu-g++ -O2 -static
stage check-aarch64-clang check_on aarch64-clang qemu-aarch64 clang++ \
    --target=aarch64-linux-gnu -O2 -static
stage check-windows check_on windows "$wine" x86_64-w64-mingw32-g++ $windows_flags
stage check-windows-wide check_on windows-wide "$wine" x86_64-w64-mingw32-g++ $windows_flags \
    -DBRENZEL_WINDOWS_WIDE_PATHS -fdump-rtl-final -dumpdir "$out/windows-wide/"
stage windows-stack-alignment stack_alignment
stage windows-exports windows_exports
# wine leaves its server running for a few seconds; the exit trap stops
# it and removes the prefix.

passed=$(awk '{p += $2} END {print p + 0}' "$tally")
failed=$(awk '{f += $3} END {print f + 0}' "$tally")
[ "$failed" = 0 ] || status=1
echo "platforms: $passed passed, $failed failed"
exit $status
