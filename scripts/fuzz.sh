#!/usr/bin/env bash
# Builds the fuzz target (clang, libFuzzer, ASan+UBSan) into build-fuzz and runs it from the
# checked-in corpus:
#   scripts/fuzz.sh              the bounded run of ./test.sh (a fixed number of executions)
#   scripts/fuzz.sh 600          for 600 seconds
#   scripts/fuzz.sh 200000runs   for 200000 executions per job
# FUZZ_JOBS (default 2) fuzzer processes run side by side, each with a seed of its own.
# New inputs go to build-fuzz/corpus, never into fuzz/corpus; a failing input is saved
# in build-fuzz/artifacts and printed as steps.
set -euo pipefail
cd "$(dirname "$0")/.."

# Executions per job of the bounded run: about a minute on two cores.
default_runs=15000
limit=${1:-${default_runs}runs}
jobs=${FUZZ_JOBS:-2}
# A run of no job would run nothing, and its every per-job check with it.
if ! [[ "$jobs" =~ ^[0-9]+$ ]] || [ "$jobs" -lt 1 ]; then
  echo "fuzz: FUZZ_JOBS is \"$jobs\": at least one fuzzer process has to run" >&2
  exit 1
fi

cxx=$(command -v clang++-14 || command -v clang++ || true)
if [ -z "$cxx" ] || ! ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "fuzz: clang 14 with libclang-rt-14-dev is needed (run as root to install it)" >&2
    exit 1
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang-14 libclang-rt-14-dev >/dev/null
  cxx=$(command -v clang++-14)
fi

build=build-fuzz
cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"${FUZZ_BUILD_JOBS:-6}" >/dev/null

case "$limit" in
  *runs) bound=(-runs="${limit%runs}") ;;
  *) bound=(-max_total_time="$limit") ;;
esac

mkdir -p "$build/corpus" "$build/artifacts" "$build/logs"
start=$(date +%s)
pids=()
for ((job = 0; job < jobs; job++)); do
  # Each job writes what it finds into a corpus of its own and reads the checked-in one.
  # Leaks are the harness's to find: after every run it holds the simulator's count of
  # objects, strings, registrations and allocations to zero, so libFuzzer's own leak pass
  # (a second run of many inputs) is left out.
  mkdir -p "$build/corpus/$job"
  "$build/sorbel_fuzzer" "${bound[@]}" -seed=$((job + 1)) -max_len=1024 -timeout=30 -detect_leaks=0 \
    -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$build/artifacts/" \
    "$build/corpus/$job" fuzz/corpus >"$build/logs/job$job.log" 2>&1 &
  pids+=($!)
done
failed=0
for ((job = 0; job < jobs; job++)); do
  wait "${pids[$job]}" || failed=1
done
seconds=$(($(date +%s) - start))

# Each job has to say how many inputs it ran, and a bounded run has to have run them all:
# a job that printed no count, or fewer than asked, did not do what the run claims.
asked=0
case "$limit" in *runs) asked=${limit%runs} ;; esac
executions=0
short=0
for ((job = 0; job < jobs; job++)); do
  log=$build/logs/job$job.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *\([0-9][0-9]*\)$/\1/p' "$log" | tail -1)
  coverage=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1 || true)
  if [ -z "$runs" ]; then
    echo "fuzz job $job: printed no count of executions, ${coverage:-no coverage line}"
    short=1
    continue
  fi
  executions=$((executions + runs))
  echo "fuzz job $job: $runs executions, ${coverage:-no coverage line}"
  if [ "$runs" -lt "$asked" ] || [ "$runs" -eq 0 ]; then
    echo "fuzz job $job: ran $runs of the $asked executions asked" >&2
    short=1
  fi
done
echo "fuzz: $executions executions in ${seconds}s on $jobs job(s)"
if [ "$executions" -eq 0 ]; then
  echo "fuzz: no input was executed by any job: the run proved nothing (logs in $build/logs/)" >&2
  short=1
fi

if [ "$failed" -ne 0 ]; then
  for ((job = 0; job < jobs; job++)); do
    if grep -q -E 'ERROR: |== sorbel fuzz|deadly signal|timeout' "$build/logs/job$job.log"; then
      echo "== fuzz job $job failed:"
      grep -v '^#' "$build/logs/job$job.log" | tail -60
    fi
  done
  echo "fuzz: a failing input is in $build/artifacts/; make it a regression case (see docs/TESTING.md)" >&2
  exit 1
fi
if [ "$short" -ne 0 ]; then
  echo "fuzz: a job ran fewer executions than asked, or printed no count (logs in $build/logs/)" >&2
  exit 1
fi
