#!/usr/bin/env bash
# Checks the layering of src/: a file includes headers of its own folder or of
# a lower layer only, so that the text rules never depend on the HTTP server
# and the server never depends on the market. With BOARD_DIR, also that the
# board sits on text, system and http only: its own headers, and none of the
# market's.
# Usage: tests/layout/include_layers_test.sh SRC_DIR [BOARD_DIR]
set -euo pipefail
src="${1:?usage: include_layers_test.sh SRC_DIR [BOARD_DIR]}"
board="${2:-}"

# From the bottom up; the top of src/ (start-up, banner, routes) may include anything.
layers=(text system http coins market)
rank() {
  local folder="$1" i
  for i in "${!layers[@]}"; do
    if [ "${layers[$i]}" = "$folder" ]; then
      echo "$i"
      return
    fi
  done
  echo "unknown"
}

passed=0
failed=0
for folder in "${layers[@]}"; do
  own="$(rank "$folder")"
  for file in "$src/$folder"/*; do
    while IFS= read -r header; do
      included="$(rank "${header%%/*}")"
      if [ "$header" = "${header#*/}" ] || [ "$included" = unknown ] || [ "$included" -gt "$own" ]; then
        echo "FAIL ${file#"$src"/} includes \"$header\", which is not in its layer or below"
        failed=$((failed + 1))
      else
        passed=$((passed + 1))
      fi
    done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
  done
done
if [ -n "$board" ]; then
  for file in "$board"/*.h "$board"/*.cc; do
    while IFS= read -r header; do
      case "$header" in
        text/* | system/* | http/* | */*/*) ;;
        */*)
          echo "FAIL board/${file#"$board"/} includes \"$header\", which is above the board's layers"
          failed=$((failed + 1))
          continue
          ;;
      esac
      passed=$((passed + 1))
    done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
  done
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
