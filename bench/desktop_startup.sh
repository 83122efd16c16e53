#!/usr/bin/env bash
# Time from start to the page's first `initialize` answer, and the memory (proportional set
# size) of the desktop program with its web processes at that moment, per run and as the
# median over the runs. A compatible AI service runs beforehand (each run's data folder gets
# its shared secret), so the program reuses it as it would on a desktop where one is already
# up. Runs under Xvfb.
# With a Debian package (DEB, or build/mirandel_*.deb when there is one, as scripts/package
# makes it) the program is also run as installed: the package is unpacked into a throw-away
# root (dpkg -x) and the two layouts take turns in the same run, side by side.
# Usage: bench/desktop_startup.sh [BUILD_DIR] [RUNS] [DEB]
set -euo pipefail
build=${1:-build}
runs=${2:-5}
deb=${3:-}
program="$build/mirandel"
[ -x "$program" ] || { echo "missing $program (build first)" >&2; exit 1; }
if [ -z "$deb" ]; then deb=$(ls "$build"/mirandel_*.deb 2>/dev/null | head -n 1 || true); fi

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

# run_once PROGRAM
run_once() {
  local data trace start pid elapsed pss web
  data=$(mktemp -d)
  trace="$data/trace.jsonl"
  mkdir -m 700 "$data/KorvaneDesktop"
  install -m 600 "$service_data/KorvaneDesktop/backend.secret" "$data/KorvaneDesktop/backend.secret"
  start=$(date +%s%N)
  env -u MIRANDEL_ROOT LOCALAPPDATA="$data" MIRANDEL_BRIDGE_TRACE="$trace" MIRANDEL_BACKEND_URL="$backend_url" \
    GSETTINGS_BACKEND=memory "$1" >/dev/null 2>&1 &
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
unpacked=""
backend_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
backend_url="http://127.0.0.1:$backend_port"
LOCALAPPDATA="$service_data" MIRANDEL_BACKEND_PORT="$backend_port" "$build/MirandelBackend" >/dev/null 2>&1 &
service_pid=$!
trap 'kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; rm -rf "$service_data" $unpacked' EXIT
for _ in $(seq 1 200); do
  curl -sf "$backend_url/health" >/dev/null 2>&1 && break
  sleep 0.025
done
for _ in $(seq 1 200); do
  [ -f "$service_data/KorvaneDesktop/backend.secret" ] && break
  sleep 0.025
done

layouts=(build)
programs=("$program")
if [ -n "$deb" ]; then
  unpacked=$(mktemp -d)
  dpkg -x "$deb" "$unpacked"
  layouts+=(installed)
  programs+=("$unpacked/usr/bin/mirandel")
  echo "installed: $(basename "$deb") unpacked into a throw-away root"
fi
echo "layout     run  ms_to_first_initialize  pss_mb  web_processes"
declare -A all_ms all_mb
for i in $(seq 1 "$runs"); do
  for n in "${!layouts[@]}"; do
    read -r ms kb web < <(run_once "${programs[$n]}")
    printf '%-9s  %s  %s  %s  %s\n' "${layouts[$n]}" "$i" "$ms" "$((kb / 1024))" "$web"
    all_ms[$n]+="$ms "
    all_mb[$n]+="$((kb / 1024)) "
  done
done
for n in "${!layouts[@]}"; do
  printf '%-9s  median  %s  %s\n' "${layouts[$n]}" "$(printf '%s\n' ${all_ms[$n]} | median)" \
    "$(printf '%s\n' ${all_mb[$n]} | median)"
done
