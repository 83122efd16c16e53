#!/usr/bin/env bash
# Time from start to the page's first `initialize` answer, and the memory (proportional set
# size) of the desktop program with its web processes at that moment. Runs under Xvfb.
# Usage: bench/desktop_startup.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=${1:-build}
runs=${2:-5}
program="$build/mirandel"
[ -x "$program" ] || { echo "missing $program (build first)" >&2; exit 1; }

pss_of_tree() {
  local root=$1 total=0 pid kb
  local pids="$root $(pgrep -P "$root" || true)"
  for pid in $pids; do
    for child in $(pgrep -P "$pid" || true); do pids="$pids $child"; done
  done
  for pid in $(echo "$pids" | tr ' ' '\n' | sort -u); do
    kb=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}

run_once() {
  local data trace start pid elapsed pss
  data=$(mktemp -d)
  trace="$data/trace.jsonl"
  start=$(date +%s%N)
  LOCALAPPDATA="$data" MIRANDEL_BRIDGE_TRACE="$trace" GSETTINGS_BACKEND=memory "$program" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 1 400); do
    grep -q '"method":"initialize"' "$trace" 2>/dev/null && break
    sleep 0.025
  done
  elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
  sleep 0.5  # let the web processes settle before measuring memory
  pss=$(pss_of_tree "$pid")
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$data"
  echo "$elapsed $pss"
}

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi
echo "run  ms_to_first_initialize  pss_mb"
for i in $(seq 1 "$runs"); do
  read -r ms kb < <(run_once)
  echo "$i  $ms  $((kb / 1024))"
done
