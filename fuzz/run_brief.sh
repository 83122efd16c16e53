#!/usr/bin/env bash
# Builds the fuzz targets with clang in build-fuzz/ and runs each for a short while on a fresh
# seed corpus; exits non-zero when a target finds a crash (the input is kept in
# build-fuzz/artifacts/). Usage: fuzz/run_brief.sh [SECONDS_PER_TARGET], 20 by default; run
# longer by hand, for example fuzz/run_brief.sh 600.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
if ! command -v clang++ >/dev/null 2>&1; then
  # In continuous integration a run that cannot happen is a failure, not a quiet skip.
  if [ "${CI:-}" = "true" ]; then
    echo "clang++ not found, and CI=true: fuzzing cannot run" >&2
    exit 1
  fi
  echo "clang++ not found: fuzzing skipped"
  exit 0
fi
# In CI a compiler warning fails the build, as in scripts/build.
werror=OFF
if [ "${CI:-}" = "true" ]; then werror=ON; fi
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRANDEL_BUILD_FUZZ=ON \
  -DMIRANDEL_BUILD_TESTS=OFF -DMIRANDEL_BUILD_BENCH=OFF -DMIRANDEL_BUILD_DESKTOP=OFF -DMIRANDEL_WERROR="$werror" >/dev/null
cmake --build build-fuzz -j2 --target fuzz_office fuzz_text fuzz_seeds
corpus=build-fuzz/corpus
rm -rf "$corpus/office" "$corpus/text"
build-fuzz/fuzz/fuzz_seeds "$corpus"
mkdir -p build-fuzz/artifacts
for kind in office text; do
  mkdir -p "$corpus/$kind-found"
  echo "fuzz_$kind: ${seconds}s"
  build-fuzz/fuzz/fuzz_$kind -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -print_final_stats=1 \
    -artifact_prefix=build-fuzz/artifacts/ "$corpus/$kind-found" "$corpus/$kind" 2>&1 | tail -n 12
done
