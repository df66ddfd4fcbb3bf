#!/usr/bin/env bash
# Every test, in four builds:
#   release    native Release build, ctest
#   sanitize   clang with address and undefined-behaviour sanitizers, ctest,
#              which also runs each libFuzzer target for a short while
#   win32      the i686 MinGW cross build (tifffilter.dll, tifffilter.exe),
#              its tests run under Wine through ctest
#   win64      the x86_64 MinGW cross build, its tests run under 64-bit Wine
# Installs what is missing first. Runs every stage even after a failure, then
# prints each stage's passed, failed and skipped tests, naming the failed ones
# and each skipped one with the reason it gave, and one closing line over all
# stages; exits non-zero when anything failed. While a build or ctest runs
# silently, a line every minute says which stage it is and for how long.
# The counts come from ctest's JUnit file (BUILD/ctest-junit.xml).
#
#   scripts/test.sh [STAGE...]    (TIFFFILTER_BUILD_ROOT: folder of the builds, default build/;
#                                  TIFFFILTER_JOBS: parallel jobs, default the cores;
#                                  TIFFFILTER_CORPUS_DIR: folder holding libtiff/, the
#                                  peer corpus, default ../shared/corpus)
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
builds=${TIFFFILTER_BUILD_ROOT:-$root/build}
jobs=${TIFFFILTER_JOBS:-$(nproc 2>/dev/null || echo 2)}
stages=("$@")
[ ${#stages[@]} -eq 0 ] && stages=(release sanitize win32 win64)

"$root/scripts/install-deps.sh" tests || exit 1
python=$(command -v /usr/bin/python3 || command -v python3) ||
    { echo "test.sh: python3 is needed to read ctest's JUnit output" >&2; exit 1; }
# Given on every configure, so that a build tree follows the variable both
# when it is set and when it is not.
corpusDir=${TIFFFILTER_CORPUS_DIR:-$root/../shared/corpus}
corpusDir=$(cd "$corpusDir" 2>/dev/null && pwd || echo "$corpusDir")

# Runs "$@" with its output in LOG; while it runs, says every minute that
# STAGE's STEP goes on, and for how long. Its exit status is the command's.
run_logged() {
    local stage=$1 step=$2 log=$3 started=$SECONDS pid waited=0
    shift 3
    "$@" >"$log" 2>&1 &
    pid=$!
    while kill -0 "$pid" 2>/dev/null; do
        sleep 1
        waited=$((waited + 1))
        if [ $((waited % 60)) -eq 0 ]; then
            echo "   $stage: $step running for $((SECONDS - started)) s"
        fi
    done
    wait "$pid"
}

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
declare -A reasons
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
    if ! cmake -S "$root" -B "$dir" $arguments -DTIFFFILTER_CORPUS_DIR="$corpusDir" >"$dir/configure.log" 2>&1; then
        tail -n 30 "$dir/configure.log"
        outcome[$stage]="CONFIGURE FAILED (see $dir/configure.log)"
        failed=1
        continue
    fi
    if ! run_logged "$stage" build "$dir/build.log" cmake --build "$dir" -j "$jobs"; then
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
    junit=$dir/ctest-junit.xml
    rm -f "$junit"
    if run_logged "$stage" ctest "$log" ctest --test-dir "$dir" -j "$jobs" --output-on-failure \
                  --output-junit "$junit"; then
        result=passed
    else
        result=FAILED
        failed=1
        # What the failing tests said (the whole output is in the log).
        grep -E '\[  FAILED  \]|Failure$|ERROR: |runtime error|SUMMARY: |\*\*\*(Failed|Exception|Timeout)' \
            "$log" | head -n 60
        echo "   (full output: $log)"
    fi
    stagePassed=0
    stageFailed=0
    stageSkipped=0
    time=?
    failures=
    skipped=
    if [ -f "$junit" ] && report=$("$python" "$root/scripts/ctest-junit.py" "$junit"); then
        read -r _ stagePassed stageFailed stageSkipped time <<<"$(head -n 1 <<<"$report")"
        failures=$(sed -n 's/^failed //p' <<<"$report" | paste -sd ';' -)
        skipped=$(sed -n 's/^skipped \([^\t]*\)\t.*/\1/p' <<<"$report" | paste -sd ';' -)
        reasons[$stage]=$(sed -n 's/^skipped \([^\t]*\)\t\(.*\)/    skipped \1: \2/p' <<<"$report")
    else
        result=FAILED
        failed=1
        failures="ctest wrote no JUnit file ($junit)"
    fi
    totalPassed=$((totalPassed + stagePassed))
    totalFailed=$((totalFailed + stageFailed))
    totalSkipped=$((totalSkipped + stageSkipped))
    outcome[$stage]="$result in $((SECONDS - started)) s (ctest $time s): $stagePassed passed, $stageFailed failed, $stageSkipped skipped${failures:+; failed: $failures}${skipped:+; skipped: $skipped}"
done

echo
echo "== summary"
for stage in "${stages[@]}"; do
    echo "  $stage: ${outcome[$stage]:-not run}"
    [ -n "${reasons[$stage]:-}" ] && echo "${reasons[$stage]}"
done
# One closing line over all stages, in the plain form test logs are read by.
echo "ctest: $totalPassed passed, $totalFailed failed, $totalSkipped skipped"
exit $failed
