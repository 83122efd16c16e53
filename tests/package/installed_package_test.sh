#!/usr/bin/env bash
# The Debian package as a person installs it: built by cpack from the finished build tree, its
# desktop entry and AppStream file validated, unpacked into a throw-away root (dpkg -x, never
# installed on this machine), and that root's programs run as installed ones with a throw-away
# home and no LOCALAPPDATA: the desktop program shows its page, starts its own AI service from
# libexec and answers `initialize`; the versions agree; an install without its page, or without
# the AI service, fails as it should.
# Usage: tests/package/installed_package_test.sh BUILD_DIR [SCREENSHOT_DIR]
set -euo pipefail
build=$(cd "$1" && pwd)
screens=${2:-$build/package-screens}
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi

work=$(mktemp -d)
started=()
cleanup() {
  local pid
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
# Processes running the given executable (by their /proc entry, never by name).
running() {
  local proc
  for proc in /proc/[0-9]*; do
    [ "$(readlink "$proc/exe" 2>/dev/null)" = "$1" ] && echo "${proc#/proc/}"
  done
  true
}

version=$(sed -n 's/^Version: //p' "$build/VERSION.txt")
[ -n "$version" ] || fail "no version in $build/VERSION.txt"

echo "== package"
(cd "$build" && cpack -G DEB -B "$work/out") >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
deb="$work/out/mirandel_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { ls "$work/out"; fail "no $(basename "$deb")"; }
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# What dpkg-shlibdeps finds, and what it cannot see.
for needed in libwebkit2gtk-4.1-0 libgtk-3-0 libcurl4 libtesseract5 tesseract-ocr-chi-sim tesseract-ocr-eng xdg-utils; do
  grep -Eq "(^|, )$needed( |,|$)" <<<"$depends" || fail "Depends lacks $needed"
done

echo "== unpacked layout"
root="$work/root"
dpkg -x "$deb" "$root"
usr="$root/usr"
for file in bin/mirandel bin/mirandel-cli libexec/mirandel/MirandelBackend libexec/mirandel/mirandel-parse-child; do
  [ -x "$usr/$file" ] || fail "missing program $file"
done
for file in share/mirandel/web/index.html share/mirandel/VERSION.txt share/applications/mirandel.desktop \
  share/metainfo/org.mirandel.mirandel.metainfo.xml share/icons/hicolor/scalable/apps/mirandel.svg; do
  [ -f "$usr/$file" ] || fail "missing $file"
done
for size in 16 22 24 32 48 64 128 256 512; do
  png="$usr/share/icons/hicolor/${size}x${size}/apps/mirandel.png"
  [ "$(identify -format '%wx%h' "$png")" = "${size}x${size}" ] || fail "icon $png is not ${size}x${size}"
done
desktop-file-validate "$usr/share/applications/mirandel.desktop"
appstreamcli validate --no-net "$usr/share/metainfo/org.mirandel.mirandel.metainfo.xml"
grep -q "<release version=\"$version\"" "$usr/share/metainfo/org.mirandel.mirandel.metainfo.xml" ||
  fail "the AppStream file has no release $version"

echo "== versions"
# The installed programs and get_app_info (which reads the shipped VERSION.txt) agree.
[ "$(cat "$usr/share/mirandel/VERSION.txt")" = "Version: $version" ] || fail "VERSION.txt"
[ "$("$usr/bin/mirandel-cli" --version)" = "mirandel-cli $version" ] || fail "mirandel-cli --version"
[ "$("$usr/bin/mirandel" --version)" = "mirandel $version" ] || fail "mirandel --version"
info="$work/info"
mkdir -p "$info"
answered=$(env -u MIRANDEL_ROOT LOCALAPPDATA="$info" HOME="$info" MIRANDEL_BACKEND_URL="http://127.0.0.1:$(free_port)" \
  "$usr/bin/mirandel-cli" call get_app_info | python3 -c 'import json, sys; print(json.load(sys.stdin)["data"]["version"])')
[ "$answered" = "$version" ] || fail "get_app_info answers version $answered, not $version"
"$usr/bin/mirandel" --help | grep -q "usage: mirandel" || fail "mirandel --help"
code=0
"$usr/bin/mirandel" --bogus 2>/dev/null || code=$?
[ "$code" = 2 ] || fail "mirandel --bogus exited $code"

echo "== the installed desktop program"
home="$work/home"
mkdir -p "$home"
# The installed programs, as a person's session starts them: no variable of ours set. A
# command line, not a function, so that a program started in the background is the one $!
# names.
installed=(env -u LOCALAPPDATA -u XDG_DATA_HOME -u MIRANDEL_ROOT -u MIRANDEL_BACKEND_PROGRAM
  HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1)
# What an earlier version left in ~/AppData/Local: moved at start-up to ~/.local/share.
env LOCALAPPDATA="$home/AppData/Local" HOME="$home" "$usr/bin/mirandel-cli" call create_project '"旧版本的项目"' >/dev/null
port=$(free_port)
trace="$work/trace.jsonl"
"${installed[@]}" MIRANDEL_BACKEND_URL="http://127.0.0.1:$port" MIRANDEL_BRIDGE_TRACE="$trace" \
  "$usr/bin/mirandel" >"$work/desktop.out" 2>&1 &
desktop=$!
started+=("$desktop")
for _ in $(seq 1 240); do
  grep -q '"method":"initialize"' "$trace" 2>/dev/null && break
  kill -0 "$desktop" 2>/dev/null || { cat "$work/desktop.out"; fail "the desktop program ended"; }
  sleep 0.25
done
grep -q '"method":"initialize","answer":{"ok":true' "$trace" || { cat "$work/desktop.out"; fail "no initialize answer"; }
backend=$(running "$usr/libexec/mirandel/MirandelBackend")
[ -n "$backend" ] || fail "the installed MirandelBackend is not running"
[ "$(ps -o ppid= -p "$backend" | tr -d ' ')" = "$desktop" ] || fail "MirandelBackend is not the program's child"
curl -sf "http://127.0.0.1:$port/health" >/dev/null || fail "the AI service does not answer on port $port"
data="$home/.local/share/KorvaneDesktop"
[ -f "$data/backend.secret" ] && [ -f "$data/app.log" ] || fail "data folder not at $data"
[ ! -e "$home/AppData/Local/KorvaneDesktop" ] || fail "the old data folder was not moved"
grep '"method":"initialize"' "$trace" | grep -q "旧版本的项目" || fail "the moved data is not shown"
sleep 1  # the page draws its first screen
mkdir -p "$screens"
import -window root "$screens/installed-package.png"
echo "screenshot: $screens/installed-package.png"
kill "$desktop"
wait "$desktop" 2>/dev/null || true
for _ in $(seq 1 40); do
  [ -z "$(running "$usr/libexec/mirandel/MirandelBackend")" ] && break
  sleep 0.25
done
[ -z "$(running "$usr/libexec/mirandel/MirandelBackend")" ] || fail "MirandelBackend outlived the program"

echo "== an install without its page"
rm -rf "$usr/share/mirandel/web"
code=0
"${installed[@]}" MIRANDEL_BACKEND_URL="http://127.0.0.1:$(free_port)" DISPLAY= \
  "$usr/bin/mirandel" >"$work/nopage.out" 2>&1 || code=$?
[ "$code" = 1 ] || { cat "$work/nopage.out"; fail "exit code $code without the page"; }
grep -q "程序文件不完整：找不到 web/index.html" "$work/nopage.out" || { cat "$work/nopage.out"; fail "no message"; }
[ -z "$(running "$usr/libexec/mirandel/MirandelBackend")" ] || fail "MirandelBackend left running"

echo "== an install without its AI service"
rm "$usr/libexec/mirandel/MirandelBackend"
answer=$("${installed[@]}" MIRANDEL_BACKEND_URL="http://127.0.0.1:$(free_port)" \
  "$usr/bin/mirandel-cli" --start-backend call get_ai_settings)
grep -q "无法连接本地 AI 后端" <<<"$answer" || fail "get_ai_settings answered: $answer"

echo "installed package: all checks passed"
