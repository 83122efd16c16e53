#!/usr/bin/env bash
# Time from start to the page's first `initialize` answer, and the memory (proportional set
# size) of the desktop program with its web processes at that moment, per run and as the
# median over the runs. A compatible AI service runs beforehand, so the program reuses it
# as it would on a desktop where one is already up. Runs under Xvfb.
# Usage: bench/desktop_startup.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=${1:-build}
runs=${2:-5}
program="$build/mirandel"
[ -x "$program" ] || { echo "missing $program (build first)" >&2; exit 1; }

tree_of() {
  local pids="$1 $(pgrep -P "$1" || true)" pid
  for pid in $pids; do
    for child in $(pgrep -P "$pid" || true); do pids="$pids $child"; done
  done
  echo "$pids" | tr ' ' '\n' | sort -u
}

pss_of_tree() {
  local total=0 pid kb
  for pid in $(tree_of "$1"); do
    kb=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}

web_processes_of_tree() {
  local count=0 pid
  for pid in $(tree_of "$1"); do
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = WebKitWebProces ] && count=$((count + 1))
  done
  echo "$count"
}

median() {
  sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}

run_once() {
  local data trace start pid elapsed pss web
  data=$(mktemp -d)
  trace="$data/trace.jsonl"
  start=$(date +%s%N)
  LOCALAPPDATA="$data" MIRANDEL_BRIDGE_TRACE="$trace" MIRANDEL_BACKEND_URL="$backend_url" GSETTINGS_BACKEND=memory \
    "$program" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 1 400); do
    grep -q '"method":"initialize"' "$trace" 2>/dev/null && break
    sleep 0.025
  done
  elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
  sleep 0.5  # let the web processes settle before measuring memory
  pss=$(pss_of_tree "$pid")
  web=$(web_processes_of_tree "$pid")
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$data"
  echo "$elapsed $pss $web"
}

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi
service_data=$(mktemp -d)
backend_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
backend_url="http://127.0.0.1:$backend_port"
LOCALAPPDATA="$service_data" MIRANDEL_BACKEND_PORT="$backend_port" "$build/MirandelBackend" >/dev/null 2>&1 &
service_pid=$!
trap 'kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; rm -rf "$service_data"' EXIT
for _ in $(seq 1 200); do
  curl -sf "$backend_url/health" >/dev/null 2>&1 && break
  sleep 0.025
done
echo "run  ms_to_first_initialize  pss_mb  web_processes"
all_ms=() all_mb=()
for i in $(seq 1 "$runs"); do
  read -r ms kb web < <(run_once)
  echo "$i  $ms  $((kb / 1024))  $web"
  all_ms+=("$ms")
  all_mb+=("$((kb / 1024))")
done
echo "median  $(printf '%s\n' "${all_ms[@]}" | median)  $(printf '%s\n' "${all_mb[@]}" | median)"
