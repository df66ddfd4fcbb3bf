#!/usr/bin/env bash
# Runs every fuzz target (or those named) at once, one process each, for
# SECONDS (default 1800), from the sanitizer build that scripts/test.sh
# sanitize makes, with the seeds, dictionary and corpus folders its tests use;
# then prints per target the runs, coverage (cov, ft) and corpus size from
# libFuzzer's last line, and any finding. Exits non-zero when a target found
# something or could not run.
#
#   scripts/fuzz.sh [SECONDS [TARGET...]]    (TARGET: convert_buffer, lzw_codes, ...)
#
# Logs and findings: build/sanitize/tests/fuzz-logs/ and fuzz-findings/.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
dir=${TIFFFILTER_BUILD_ROOT:-$root/build}/sanitize
seconds=${1:-1800}
shift || true
case $seconds in
'' | *[!0-9]*) echo "fuzz.sh: SECONDS must be a whole number" >&2; exit 2 ;;
esac
if [ ! -f "$dir/CTestTestfile.cmake" ]; then
    echo "fuzz.sh: no sanitizer build in $dir; run scripts/test.sh sanitize first" >&2
    exit 2
fi
logs=$dir/tests/fuzz-logs
mkdir -p "$logs"

# The targets' command lines as the tests run them; only the run time changes.
declare -A commands
while read -r line; do
    command=${line#*Test command: }
    name=$(basename "${command%% *}")
    name=${name#fuzz_}
    commands[$name]=$command
done < <(cd "$dir" && ctest -N -V -R '^fuzz_' | grep 'Test command: ')
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${!commands[@]}")

declare -A pids
for target in "${targets[@]}"; do
    if [ -z "${commands[$target]:-}" ]; then
        echo "fuzz.sh: no fuzz target '$target' in $dir" >&2
        exit 2
    fi
    # The command's words are quoted by ctest and hold no spaces of their own.
    eval "words=(${commands[$target]})"
    words=("${words[@]/#-max_total_time=*/-max_total_time=$seconds}")
    words=("${words[@]/#-seed=1/-seed=0}")
    (cd "$dir/tests" && exec "${words[@]}") >"$logs/$target.log" 2>&1 &
    pids[$target]=$!
done
echo "fuzz.sh: ${#targets[@]} targets for $seconds s each; logs in $logs"

failed=0
printf '%-20s %12s %6s %7s %9s  %s\n' target runs cov ft corpus outcome
for target in $(printf '%s\n' "${targets[@]}" | sort); do
    wait "${pids[$target]}"
    status=$?
    last=$(tr '\r' '\n' <"$logs/$target.log" | grep -E '^#[0-9]+' | tail -n 1)
    runs=$(sed -nE 's/^#([0-9]+).*/\1/p' <<<"$last")
    cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$last")
    ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$last")
    corpus=$(sed -nE 's/.* corp: ([0-9]+\/[0-9]+[a-zA-Z]*).*/\1/p' <<<"$last")
    outcome=clean
    if [ $status -ne 0 ]; then
        outcome="FOUND: $(grep -m1 -oE 'ERROR: [^ ]+: [a-z-]+|SUMMARY: .*' "$logs/$target.log" || echo "exit $status")"
        failed=1
    fi
    printf '%-20s %12s %6s %7s %9s  %s\n' "$target" "${runs:--}" "${cov:--}" "${ft:--}" "${corpus:--}" "$outcome"
done
exit $failed
