#!/bin/sh
# The JavaScript a browser loads before the first paint of the built page: the scripts and
# module preloads named by dist/index.html, in bytes as built and gzip-compressed.
# Usage: ui-size.sh <ui dist folder>
set -eu
dist="$1"
if [ ! -f "$dist/index.html" ]; then
  printf '%-7s %-40s not measured (no built UI at %s)\n' ui "first-paint JavaScript" "$dist"
  exit 0
fi
raw=0 packed=0 files=0
for ref in $(grep -oE '<(script|link)[^>]*(src|href)="[^"]+\.m?js"' "$dist/index.html" |
             grep -vE 'rel="(prefetch|preload)"' | sed -E 's/.*(src|href)="([^"]+)"/\2/'); do
  case "$ref" in
    /*) file="$dist$ref" ;;
    *) file="$dist/${ref#./}" ;;
  esac
  [ -f "$file" ] || { echo "ui-size: $ref named by index.html is missing" >&2; exit 1; }
  raw=$((raw + $(wc -c < "$file")))
  packed=$((packed + $(gzip -9c "$file" | wc -c)))
  files=$((files + 1))
done
kb() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1024 }'; }
verdict=met
[ "$raw" -le $((320 * 1024)) ] || verdict="NOT met"
printf '%-7s %-40s %11s %-6s  goal <= 320 KB: %s  (%s files; gzip %s KB)\n' ui \
  "first-paint JavaScript as built" "$(kb "$raw")" KB "$verdict" "$files" "$(kb "$packed")"
