#!/usr/bin/env bash
# Runs fuzz targets built by the fuzz preset, in parallel, each for a while.
#   bash Fuzz/run.sh [seconds] [Target ...]     (default: 600 seconds, every target)
# ORVO_FUZZ_JOBS sets how many run at once (default: half the processors);
# ORVO_FUZZ_FLAGS adds libFuzzer's own flags (-len_control=0 tries long inputs from the start).
# Each target keeps what it learns in build/fuzz/corpus/<Target> (the seeds in
# Fuzz/Seeds/<Target> are read alongside), writes a crashing input to
# build/fuzz/artifacts/<Target>/ and its output to build/fuzz/logs/<Target>.log.
set -u
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
build=build/fuzz
if [ $# -eq 0 ]; then
    set -- $(cd Fuzz && ls *Fuzzer.cpp | sed 's/Fuzzer\.cpp$//')
fi
jobs=${ORVO_FUZZ_JOBS:-$(( ($(nproc) + 1) / 2 ))}

# Seeds that live elsewhere in the tree.
extraSeeds() {
    case "$1" in
        Image) echo Tests/Fixtures/Images ;;
        JunkCatalog) echo Sources/OrvoCore/Resources ;;
        PropertyList | Settings | Bundle) echo Tests/Fixtures/Plists ;;
    esac
}

run() {
    local target=$1
    local corpus=$build/corpus/$target artifacts=$build/artifacts/$target/
    mkdir -p "$corpus" "$artifacts" "$build/logs"
    local seeds=() folder
    for folder in "Fuzz/Seeds/$target" $(extraSeeds "$target"); do
        [ -d "$folder" ] && seeds+=("$folder")
    done
    local started=$SECONDS
    "$build/Fuzz/${target}Fuzzer" "$corpus" "${seeds[@]}" \
        -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=262144 \
        -print_final_stats=1 -artifact_prefix="$artifacts" ${ORVO_FUZZ_FLAGS:-} > "$build/logs/$target.log" 2>&1
    local status=$?
    local done runs time
    done=$(grep -o 'Done [0-9]* runs in [0-9]* second' "$build/logs/$target.log" | tail -1)
    runs=$(echo "$done" | awk '{print $2}')
    time=$(echo "$done" | awk '{print $5}')
    # A run cut short by a finding prints no summary line: count what it did.
    [ -n "$runs" ] || runs=$(grep -o 'number_of_executed_units: *[0-9]*' "$build/logs/$target.log" | awk '{print $2}')
    [ -n "$time" ] || time=$(( SECONDS - started ))
    if [ $status -eq 0 ]; then result=clean; else result="FOUND (exit $status, see $build/logs/$target.log)"; fi
    printf '%-16s %10s executions in %5s s  %s\n' "$target" "${runs:-?}" "${time:-?}" "$result"
}

export -f run extraSeeds
export build seconds ORVO_FUZZ_FLAGS
printf '%s\n' "$@" | xargs -P "$jobs" -I{} bash -c 'run {}'
