#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the libFuzzer targets with clang and runs each one for a while from a copy of its seed
# corpus, with the protocol dictionary. Any finding (a crash, a sanitizer report, a broken check,
# a leak, a time-out) fails the run; its input is kept and named in the output.
#
# Usage: scripts/fuzz.sh [target...]      (default: every target listed in fuzz/CMakeLists.txt)
#   FUZZ_SECONDS   seconds per target (default 60)
#   FUZZ_BUILD_DIR build directory (default build/fuzz)
#   FUZZ_KEEP_DIR  where inputs of findings are kept (default: a temporary directory, printed)
#   FUZZ_MAX_LEN   longest input tried (default 4096; longer seeds are cut to it)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD_DIR:-build/fuzz}
jobs=$(nproc 2>/dev/null || echo 2)
targets=("$@")

scripts/install-deps.sh cmake clang libclang-rt-14-dev

echo "== fuzz build (clang, libFuzzer, ASan + UBSan)"
CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DZEPH_FUZZ=ON \
    -DBUILD_TESTING=OFF -DZEPH_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" --target fuzz_all
# The configure writes the list of targets, one name a line.
[ ${#targets[@]} -eq 0 ] && mapfile -t targets <"$build/fuzz/targets.txt"

# The committed corpus stays as it is: each run works on a copy.
work=$(mktemp -d "${TMPDIR:-/tmp}/zeph-fuzz.XXXXXX")
keep=${FUZZ_KEEP_DIR:-$work/findings}
mkdir -p "$keep"
# The settings and line targets write a scratch file on every input: memory-backed storage keeps
# them several times faster where the machine has it. A target that crashes leaves its file here.
scratch_parent=$work
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch_parent=/dev/shm
scratch=$(mktemp -d "$scratch_parent/zeph-fuzz-scratch.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failed=()
for target in "${targets[@]}"; do
    binary="$build/fuzz/fuzz_$target"
    if [ ! -x "$binary" ]; then
        echo "fuzz: no such target: $target" >&2
        failed+=("$target")
        continue
    fi
    mkdir -p "$work/corpus/$target"
    cp -R "fuzz/corpus/$target/." "$work/corpus/$target/"
    log="$work/$target.log"
    echo "== fuzz $target for ${seconds}s"
    status=0
    TMPDIR=$scratch ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
        "$binary" "$work/corpus/$target" -dict=fuzz/protocol.dict \
        -max_total_time="$seconds" -max_len="${FUZZ_MAX_LEN:-4096}" -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$keep/$target-" \
        >"$log" 2>&1 || status=$?
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    coverage=$(grep -E '^#[0-9]+' "$log" | tail -n 1 | grep -oE 'cov: [0-9]+' || true)
    echo "fuzz $target: ${executions:-?} executions${coverage:+, $coverage}, exit status $status"
    if [ "$status" -ne 0 ]; then
        failed+=("$target")
        echo "---- $target: last lines of the fuzzer's output"
        tail -n 60 "$log"
        echo "---- inputs kept in $keep:"
        ls -l "$keep" | grep -- "$target-" || true
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: findings in: ${failed[*]} (logs and inputs in $work)"
    exit 1
fi
rm -rf "$work"
echo "fuzz: no findings"
