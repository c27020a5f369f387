#!/usr/bin/env bash
# Runs fuzz targets for a while each, from the corpus kept in the repository,
# then minimises what they found into that corpus again (-merge=1).
#
# usage: fuzz/run.sh [--seconds N] [--parallel] [--no-update] [--build DIR] [TARGET...]
#
#   --seconds N   how long each target runs (default: $FUZZ_SECONDS, else 60)
#   --parallel    run the targets at the same time instead of one after another
#   --no-update   leave the repository's corpus as it is
#   --no-build    run the targets as they are built
#   --timeout N   report an input as hanging after N seconds (default: the
#                 target's own; raise it when the targets only get idle CPU)
#   TARGET        bridge_fuzzer image_fuzzer menu_fuzzer url_fuzzer
#                 urlpattern_fuzzer ecma_regexp_fuzzer args_fuzzer (default: all)
#
# Builds the targets with clang 16 in DIR (default build-fuzz). A target's
# corpus is fuzz/<dir>/corpus/<target>/; what a run adds goes first to
# DIR/corpus/<target>/ (kept between runs), crashes to DIR/artifacts/<target>/.
# At the end it prints each target's executions and coverage, and exits 1 when
# any target stopped on a crash, leak or timeout.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${FUZZ_SECONDS:-60}
parallel=0
update=1
rebuild=1
timeout=""
build=$root/build-fuzz
targets=()
while [ $# -gt 0 ]; do
  case $1 in
    --seconds) seconds=${2:?}; shift 2 ;;
    --parallel) parallel=1; shift ;;
    --no-update) update=0; shift ;;
    --no-build) rebuild=0; shift ;;
    --timeout) timeout=-timeout=${2:?}; shift 2 ;;
    --build) build=$(readlink -f "${2:?}"); shift 2 ;;
    -h|--help) sed -n '2,20s/^# \{0,1\}//p' "$0"; exit 0 ;;
    -*) echo "fuzz/run.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
all=(bridge_fuzzer image_fuzzer menu_fuzzer url_fuzzer urlpattern_fuzzer ecma_regexp_fuzzer args_fuzzer)
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")

# Per target: its directory under fuzz/ and its options.
dir_of() {
  case $1 in
    bridge_fuzzer) echo bridge ;;
    image_fuzzer) echo image ;;
    menu_fuzzer) echo menu ;;
    url_fuzzer) echo url ;;
    urlpattern_fuzzer|ecma_regexp_fuzzer) echo urlpattern ;;
    args_fuzzer) echo args ;;
    *) echo "fuzz/run.sh: no target $1" >&2; exit 2 ;;
  esac
}
options_of() {
  case $1 in
    bridge_fuzzer) echo "-max_len=4096" ;;
    image_fuzzer) echo "-rss_limit_mb=1024 -max_len=65536" ;;
    menu_fuzzer) echo "-timeout=10 -max_len=512" ;;
    url_fuzzer) echo "-dict=$root/fuzz/url/url.dict" ;;
    urlpattern_fuzzer|ecma_regexp_fuzzer) echo "-timeout=5 -max_len=1024 -dict=$root/fuzz/urlpattern/urlpattern.dict" ;;
    args_fuzzer) echo "-max_len=4096 -dict=$root/fuzz/args/args.dict" ;;
  esac
}
# Seeds written by a program rather than kept as files, for a first run.
make_seeds() {
  local target=$1 into=$2
  case $target in
    bridge_fuzzer) printf '\x01plugin:app|version\xff{}' > "$into/seed-version" ;;
    image_fuzzer) "$build/fuzz/image/image_fuzzer_seeds" "$into" > /dev/null ;;
    url_fuzzer) python3 "$root/fuzz/url/seed_corpus.py" "$into" > /dev/null ;;
  esac
}
seed_dirs_of() {
  local d
  d=$(dir_of "$1")
  [ -d "$root/fuzz/$d/seeds" ] && echo "$root/fuzz/$d/seeds"
  return 0
}

if [ "$rebuild" = 0 ]; then
  :
elif ! command -v clang++-16 > /dev/null; then
  echo "fuzz/run.sh: clang 16 is needed: apt-get install clang-16 libclang-rt-16-dev" >&2
  exit 2
elif [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang-16 CXX=clang++-16 cmake -S "$root" -B "$build" -DVORPEL_BUILD_FUZZ=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
fi
if [ "$rebuild" = 1 ]; then
build_targets=("${targets[@]}")
for t in "${targets[@]}"; do [ "$t" = image_fuzzer ] && build_targets+=(image_fuzzer_seeds); done
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target "${build_targets[@]}"
fi

run_one() {
  local target=$1 d binary corpus work artifacts log
  d=$(dir_of "$target")
  binary=$build/fuzz/$d/$target
  corpus=$root/fuzz/$d/corpus/$target
  work=$build/corpus/$target
  artifacts=$build/artifacts/$target
  log=$build/logs/$target.log
  mkdir -p "$corpus" "$work" "$artifacts" "$build/logs"
  if [ -z "$(ls -A "$corpus")" ] && [ -z "$(ls -A "$work")" ]; then make_seeds "$target" "$work"; fi
  local status=0
  # shellcheck disable=SC2046
  "$binary" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$artifacts/" \
    $(options_of "$target") $timeout "$work" "$corpus" $(seed_dirs_of "$target") > "$log" 2>&1 || status=$?
  if [ "$update" = 1 ]; then
    local merged=$build/merged/$target
    rm -rf "$merged"; mkdir -p "$merged"
    # shellcheck disable=SC2046
    if "$binary" -merge=1 $(options_of "$target") "$merged" "$corpus" "$work" \
         > "$build/logs/$target.merge.log" 2>&1; then
      rm -rf "$corpus"; mv "$merged" "$corpus"
    fi
  fi
  return $status
}

summary() {
  local target=$1 log=$build/logs/$1.log execs cov ft
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  printf '%-20s %12s executions  cov %6s  ft %7s  corpus %5s files' "$target" "${execs:-?}" \
    "${cov:-?}" "${ft:-?}" "$(ls "$root/fuzz/$(dir_of "$target")/corpus/$target" 2>/dev/null | wc -l)"
  if grep -qE '^==[0-9]+==ERROR|^SUMMARY|deadly signal|ALARM: working on the last Unit' "$log"; then
    printf '  FOUND: see %s and %s/artifacts/%s/' "$log" "$build" "$target"
  fi
  printf '\n'
}

failed=0
if [ "$parallel" = 1 ]; then
  pids=()
  for t in "${targets[@]}"; do run_one "$t" & pids+=($!); done
  for p in "${pids[@]}"; do wait "$p" || failed=1; done
else
  for t in "${targets[@]}"; do run_one "$t" || failed=1; done
fi
for t in "${targets[@]}"; do summary "$t"; done
exit $failed
