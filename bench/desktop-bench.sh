#!/bin/sh
# Start and memory of the desktop application under Xvfb, against a bare GTK + WebKitGTK window
# showing the same built user interface (bench_webview_baseline), measured in the same run:
#   - time from starting the process to the page's first contentful paint;
#   - proportional memory (PSS) of the process and its web-engine children, UI loaded and idle;
#   - resident memory of the application's own process, idle (and of `ovelo --serve`).
# Rounds alternate which side starts first; each figure is the median over the rounds.
#
#   desktop-bench.sh <ovelo> <bench_webview_baseline> <ui dist folder> <fakes folder> [rounds]
set -eu
OVELO=$1 BASELINE=$2 DIST=$3 FAKES=$4 ROUNDS=${5:-5}
IDLE_SECONDS=${OVELO_BENCH_IDLE_SECONDS:-4}

for program in Xvfb ps; do
  command -v "$program" >/dev/null 2>&1 || { echo "desktop: $program is not installed" >&2; exit 1; }
done
"$OVELO" --has-desktop >/dev/null 2>&1 || { echo "desktop: this build has no desktop shell" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/ovelo-desktop-bench.XXXXXX")
XVFB_PID=""
APP_PID=""
cleanup() {
  [ -n "$APP_PID" ] && stop_tree "$APP_PID"
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null
  rm -rf "$WORK"
}

# Prints the process and all its descendants, one id per line.
tree_of() {
  echo "$1"
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do tree_of "$child"; done
}

# Ends a process and whatever it started.
stop_tree() {
  pids=$(tree_of "$1")
  kill $pids 2>/dev/null || true
  sleep 0.3
  kill -9 $pids 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
trap cleanup EXIT INT TERM

# One display for the whole run, on the first free number from a per-run start.
display=$((200 + $$ % 500))
while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do
  display=$((display + 1))
done
Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.05; done
[ -e "/tmp/.X11-unix/X$display" ] || { echo "desktop: Xvfb did not start" >&2; exit 1; }

# The probe runs once the page has loaded. WebKitGTK reports no paint timing, so it waits frame
# by frame until the interface shows text, then one frame more (the one that paints it), and
# reports that moment as an absolute time, with the text shown.
cat >"$WORK/probe.js" <<'EOF'
const frame = () => new Promise(r => requestAnimationFrame(r));
for (let i = 0; i < 1200 && document.body.innerText.trim() === ''; i++) await frame();
await frame();
const at = Date.now();
const text = document.body.innerText;
return 'frame ' + at.toFixed(1) + ' ' + text.length + ' ' + JSON.stringify(text.slice(0, 60));
EOF
printf 'js %s\n' "$WORK/probe.js" >"$WORK/steps"

# Both sides get the same environment: a private home, memory settings, no compositing.
env_for() {
  home="$WORK/$1"
  rm -rf "$home"
  mkdir -p "$home/runtime" "$home/gh/list"
  chmod 700 "$home/runtime"
  echo "HOME=$home XDG_RUNTIME_DIR=$home/runtime XDG_DATA_HOME=$home/data" \
       "XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config FAKE_GH_DIR=$home/gh" \
       "PATH=$FAKES:$PATH SHELL=$FAKES/login-shell DISPLAY=:$display" \
       "WEBKIT_DISABLE_COMPOSITING_MODE=1 GSETTINGS_BACKEND=memory"
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Sum of Pss over a process tree, in KiB.
pss_of_tree() {
  total=0
  for pid in $(tree_of "$1"); do
    kib=$(awk '/^Pss:/ { print $2 }' "/proc/$pid/smaps_rollup" 2>/dev/null || true)
    total=$((total + ${kib:-0}))
  done
  echo "$total"
}

# measure <side> <marker> <command...>: starts the command, waits for the probe's line, lets the
# UI idle, then appends "<paint ms> <pss KiB> <rss KiB> <kind> <text length> <processes>" to
# $WORK/<side>.
measure() {
  side=$1 marker=$2
  shift 2
  # The old output goes first: the new process truncates its file only once it runs.
  rm -f "$WORK/out" "$WORK/err"
  start=$(now_ms)
  # shellcheck disable=SC2046
  env $(env_for "$side-home") "$@" >"$WORK/out" 2>"$WORK/err" &
  APP_PID=$!
  line=""
  for _ in $(seq 1200); do
    line=$(grep -m1 "^$marker js " "$WORK/out" || true)
    [ -n "$line" ] && break
    kill -0 "$APP_PID" 2>/dev/null || break
    sleep 0.05
  done
  if [ -z "$line" ]; then
    echo "desktop: $side gave no probe result; its error output:" >&2
    tail -5 "$WORK/err" >&2
    stop_tree "$APP_PID"
    APP_PID=""
    return 1
  fi
  set -- $(echo "$line" | sed -e "s/^$marker js //" -e 's/^"//' -e 's/"$//' -e 's/\\"//g')
  kind_=$1 at_=${2:-} len_=${3:-}
  if [ "$1" != fcp ] && [ "$1" != frame ]; then
    echo "desktop: $side probe failed: $line" >&2
    stop_tree "$APP_PID"
    APP_PID=""
    return 1
  fi
  shift 3
  echo "  $side page text: $*" >&2
  set -- "$kind_" "$at_" "$len_"
  paint=$(awk -v at="$2" -v start="$start" 'BEGIN { printf "%.1f", at - start }')
  sleep "$IDLE_SECONDS"
  pss=$(pss_of_tree "$APP_PID")
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$APP_PID/status")
  count=$(tree_of "$APP_PID" | wc -l)
  echo "$paint $pss $rss $1 $3 $count" >>"$WORK/$side"
  stop_tree "$APP_PID"
  APP_PID=""
}

echo "desktop: $ROUNDS rounds on display :$display, $IDLE_SECONDS s idle before each memory reading" >&2
failed=0
round=1
while [ "$round" -le "$ROUNDS" ]; do
  if [ $((round % 2)) = 1 ]; then
    measure app OVELO_TEST env OVELO_DESKTOP_TEST_SCRIPT="$WORK/steps" "$OVELO" || failed=1
    measure base BASELINE "$BASELINE" "$DIST" "$WORK/probe.js" || failed=1
  else
    measure base BASELINE "$BASELINE" "$DIST" "$WORK/probe.js" || failed=1
    measure app OVELO_TEST env OVELO_DESKTOP_TEST_SCRIPT="$WORK/steps" "$OVELO" || failed=1
  fi
  round=$((round + 1))
done
[ -s "$WORK/app" ] && [ -s "$WORK/base" ] || { echo "desktop: no complete round" >&2; exit 1; }
echo "desktop: rounds (paint ms, PSS KiB, RSS KiB, paint kind, text length, processes):" >&2
sed 's/^/  application /' "$WORK/app" >&2
sed 's/^/  baseline    /' "$WORK/base" >&2

# median <file> <column>
median() {
  awk -v c="$2" '{ print $c }' "$1" | sort -n |
    awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
app_paint=$(median "$WORK/app" 1) base_paint=$(median "$WORK/base" 1)
app_pss=$(median "$WORK/app" 2) base_pss=$(median "$WORK/base" 2)
app_rss=$(median "$WORK/app" 3) base_rss=$(median "$WORK/base" 3)
kind=$(awk '{ print $4 }' "$WORK/app" | sort -u | paste -sd, -)

awk -v a="$app_paint" -v b="$base_paint" -v k="$kind" -v n="$(wc -l <"$WORK/app")" 'BEGIN {
  printf "desktop start to first paint of the interface (%s): %.0f ms median of %d, bare WebKitGTK window %.0f ms, ratio %.2f\n", k, a, n, b, a / b }'
awk -v a="$app_pss" -v b="$base_pss" 'BEGIN {
  r = a / b
  printf "desktop PSS idle (process + web engine): %.1f MiB, bare WebKitGTK window %.1f MiB, ratio %.3f (goal <= 1.05: %s)\n", a / 1024, b / 1024, r, r <= 1.05 ? "met" : "NOT met" }'
# The window's process is also the web engine's UI process: the bare window's own process
# shows what that part costs, and the difference what the core adds to it.
awk -v a="$app_rss" -v b="$base_rss" 'BEGIN {
  printf "desktop application process RSS idle: %.1f MiB; bare WebKitGTK window process %.1f MiB, difference (what the core adds) %.1f MiB (goal <= 20 MiB for the process: %s)\n", a / 1024, b / 1024, (a - b) / 1024, a <= 20480 ? "met" : "NOT met" }'

# The core without any toolkit: browser mode, idle after its start.
# shellcheck disable=SC2046
env $(env_for serve-home) "$OVELO" --serve --port 0 >"$WORK/out" 2>"$WORK/err" &
APP_PID=$!
for _ in $(seq 200); do grep -q "http://" "$WORK/out" "$WORK/err" 2>/dev/null && break; sleep 0.05; done
sleep "$IDLE_SECONDS"
serve_rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$APP_PID/status" 2>/dev/null || echo 0)
serve_anon=$(awk '/^RssAnon:/ { print $2 }' "/proc/$APP_PID/status" 2>/dev/null || echo 0)
stop_tree "$APP_PID"
APP_PID=""
awk -v a="$serve_rss" -v anon="$serve_anon" 'BEGIN {
  printf "browser mode (ovelo --serve) process RSS idle: %.1f MiB, of it %.1f MiB anonymous (goal <= 20 MiB: %s)\n", a / 1024, anon / 1024, (a > 0 && a <= 20480) ? "met" : "NOT met" }'
exit "$failed"
