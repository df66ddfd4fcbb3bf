#!/usr/bin/env bash
# Every test, in four builds:
#   release    native Release build, ctest
#   sanitize   clang with address and undefined-behaviour sanitizers, ctest,
#              which also runs each libFuzzer target for a short while
#   win32      the i686 MinGW cross build (tifffilter.dll, tifffilter.exe),
#              its tests run under Wine through ctest
#   win64      the x86_64 MinGW cross build, its tests run under 64-bit Wine
# Installs what is missing first. Runs every stage even after a failure, then
# prints each stage's passed, failed and skipped tests, naming the failed and
# skipped ones, and one closing line over all stages; exits non-zero when
# anything failed.
#
#   scripts/test.sh [STAGE...]    (TIFFFILTER_BUILD_ROOT: folder of the builds, default build/;
#                                  TIFFFILTER_JOBS: parallel jobs, default the cores)
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
builds=${TIFFFILTER_BUILD_ROOT:-$root/build}
jobs=${TIFFFILTER_JOBS:-$(nproc 2>/dev/null || echo 2)}
stages=("$@")
[ ${#stages[@]} -eq 0 ] && stages=(release sanitize win32 win64)

"$root/scripts/install-deps.sh" tests || exit 1

configure_arguments() {
    case $1 in
    release) echo "-DCMAKE_BUILD_TYPE=Release" ;;
    sanitize) echo "-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang" \
                   "-DCMAKE_CXX_COMPILER=clang++ -DTIFFFILTER_SANITIZE=ON" ;;
    win32) echo "-DCMAKE_BUILD_TYPE=Release" \
                "-DCMAKE_TOOLCHAIN_FILE=$root/cmake/toolchain-mingw-i686.cmake" ;;
    win64) echo "-DCMAKE_BUILD_TYPE=Release" \
                "-DCMAKE_TOOLCHAIN_FILE=$root/cmake/toolchain-mingw-x86_64.cmake" ;;
    *) return 1 ;;
    esac
}

# An undefined-behaviour finding ends the test that made it, with a stack trace.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

declare -A outcome
failed=0
totalPassed=0
totalFailed=0
totalSkipped=0
corpusNoted=
for stage in "${stages[@]}"; do
    if ! arguments=$(configure_arguments "$stage"); then
        echo "test.sh: unknown stage '$stage' (release, sanitize, win32, win64)" >&2
        exit 2
    fi
    dir=$builds/$stage
    log=$dir/test.log
    started=$SECONDS
    echo "== $stage: build in $dir"
    mkdir -p "$dir"
    # shellcheck disable=SC2086  # the arguments are words on purpose
    if ! cmake -S "$root" -B "$dir" $arguments >"$dir/configure.log" 2>&1; then
        tail -n 30 "$dir/configure.log"
        outcome[$stage]="CONFIGURE FAILED (see $dir/configure.log)"
        failed=1
        continue
    fi
    if ! cmake --build "$dir" -j "$jobs" >"$dir/build.log" 2>&1; then
        grep -E 'error|Error|runtime error|SUMMARY' "$dir/build.log" | head -n 30
        outcome[$stage]="BUILD FAILED (see $dir/build.log)"
        failed=1
        continue
    fi
    # Once per run: the peer corpus, and what its absence costs.
    corpus=$(sed -n 's/^TIFFFILTER_CORPUS_DIR:PATH=//p' "$dir/CMakeCache.txt" 2>/dev/null || true)
    if [ -z "$corpusNoted" ] && [ -n "$corpus" ] && [ ! -d "$corpus/libtiff" ]; then
        echo "test.sh: no peer corpus at $corpus/libtiff: the tests that read libtiff's images are skipped (README: Tests)"
        corpusNoted=1
    fi
    echo "== $stage: ctest"
    if (cd "$dir" && ctest -j "$jobs" --output-on-failure) >"$log" 2>&1; then
        result=passed
    else
        result=FAILED
        failed=1
        # What the failing tests said (the whole output is in the log).
        grep -E '\[  FAILED  \]|Failure$|ERROR: |runtime error|SUMMARY: |\*\*\*(Failed|Exception|Timeout)' \
            "$log" | head -n 60
        echo "   (full output: $log)"
    fi
    # ctest counts a skipped test as passed; here it counts as skipped.
    skips=$(sed -n '/The following tests did not run/,/^$/p' "$log" | grep -E '^\s+[0-9]+ - ' || true)
    stageSkipped=$(printf '%s' "$skips" | grep -c . || true)
    stagePassed=0
    stageFailed=0
    if counts=$(grep -Eo '[0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1) && [ -n "$counts" ]; then
        read -r stageFailed _ _ _ _ stageTotal <<<"$counts"
        stagePassed=$((stageTotal - stageFailed - stageSkipped))
    fi
    totalPassed=$((totalPassed + stagePassed))
    totalFailed=$((totalFailed + stageFailed))
    totalSkipped=$((totalSkipped + stageSkipped))
    failures=$(sed -n '/The following tests FAILED/,$p' "$log" | grep -E '^\s+[0-9]+ - ' | tr -s ' ' | tr '\n' ';')
    skipped=$(printf '%s' "$skips" | sed -E 's/^\s+[0-9]+ - //; s/ \((Skipped|Disabled|Not Run)\)$//' | tr '\n' ';')
    time=$(grep -Eo 'Total Test time \(real\) = +[0-9.]+ sec' "$log" | grep -Eo '[0-9.]+ sec' || true)
    outcome[$stage]="$result in $((SECONDS - started)) s (ctest ${time:-?}): $stagePassed passed, $stageFailed failed, $stageSkipped skipped${failures:+; failed: $failures}${skipped:+; skipped: $skipped}"
done

echo
echo "== summary"
for stage in "${stages[@]}"; do
    echo "  $stage: ${outcome[$stage]:-not run}"
done
# One closing line over all stages, in the plain form test logs are read by.
echo "ctest: $totalPassed passed, $totalFailed failed, $totalSkipped skipped"
exit $failed
