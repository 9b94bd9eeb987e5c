#!/usr/bin/env bash
# Checks the layering of src/: a file includes headers of its own folder or of
# a lower layer only, so that the text rules never depend on the HTTP server
# and the server never depends on the market.
# Usage: tests/layout/include_layers_test.sh SRC_DIR
set -euo pipefail
src="${1:?usage: include_layers_test.sh SRC_DIR}"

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
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
