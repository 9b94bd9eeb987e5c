#!/usr/bin/env bash
# Checks that clang's lock annotations hold the listing to the database lock:
# the listing and the coin requests compile clean under -Werror=thread-safety,
# while a run, the size or the version counter written between a listing's two
# holds, a change told to the listing without the lock (or under another
# mutex), a listing taken under the lock, and a change told or the coins read
# by a coin request outside its hold each fail to compile. Skipped (status
# 77) without clang.
# Usage: tests/layout/listing_lock_test.sh SRC_DIR
set -euo pipefail
src="${1:?usage: listing_lock_test.sh SRC_DIR}"
compiler="${CORVANE_CLANG:-clang++}"
if ! command -v "$compiler" >/dev/null; then
  echo "SKIP: no $compiler to check the lock annotations"
  exit 77
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
flags=(-std=c++17 -fsyntax-only -Wthread-safety -Werror=thread-safety -I "$src")

passed=0
failed=0
# Compiles file; expects a clean compile when wanted is empty, else an error whose text holds wanted.
expect() {
  local name="$1" file="$2" wanted="$3" output
  if output="$("$compiler" "${flags[@]}" "$file" 2>&1)"; then
    if [ -z "$wanted" ]; then passed=$((passed + 1)); return; fi
    echo "FAIL $name: compiled clean, expected \"$wanted\""
  elif [ -n "$wanted" ] && grep -qF -- "$wanted" <<<"$output" && grep -q -- "-Werror,-Wthread-safety" <<<"$output"; then
    passed=$((passed + 1))
    return
  else
    echo "FAIL $name: expected ${wanted:-a clean compile}, got:"
    echo "$output"
  fi
  failed=$((failed + 1))
}

# Copies source to a file of the work folder with line added after the first
# line matching anchor (a fixed string); the case fails if the anchor is gone.
inject() {
  local source="$1" anchor="$2" line="$3" out="$work/$4"
  awk -v anchor="$anchor" -v line="$line" \
    'index($0, anchor) && !done { print; print line; done = 1; next } { print }' "$source" >"$out"
  if cmp -s "$source" "$out"; then
    echo "FAIL $4: no line \"$anchor\" in ${source#"$src"/}"
    failed=$((failed + 1))
    return 1
  fi
}

listing="$src/coins/coin_listing.cc"
requests="$src/market/coin_requests.cc"
between="  reach(ListingSteps::Step::kCopied);"
expect "the listing as it is" "$listing" ""
expect "the coin requests as they are" "$requests" ""
if inject "$listing" "$between" "  runs_ = {};" runs.cc; then
  expect "a run written between the holds" "$work/runs.cc" "writing variable 'runs_' requires holding mutex 'lock_'"
fi
if inject "$listing" "$between" "  size_ = 0;" size.cc; then
  expect "the size written between the holds" "$work/size.cc" "writing variable 'size_' requires holding mutex 'lock_'"
fi
if inject "$listing" "$between" "  ++lastVersion_;" version.cc; then
  expect "the version counter written between the holds" "$work/version.cc" \
    "writing variable 'lastVersion_' requires holding mutex 'lock_'"
fi
if inject "$requests" "void Database::listCoins(Response& response, const Request&) {" \
  "  listing_.traded(*coins.begin());" requests.cc; then
  expect "a change told outside the hold" "$work/requests.cc" "calling function 'traded' requires holding mutex"
fi
if inject "$requests" "void Database::listCoins(Response& response, const Request&) {" \
  "  static_cast<void>(coins.size());" coins.cc; then
  expect "the coins read outside the hold" "$work/coins.cc" "reading variable 'coins' requires holding mutex"
fi

# Callers of the listing, as another part of the market would be.
caller() {
  cat >"$work/$1" <<CALLER
#include "coins/coin_listing.h"
namespace corvane {
void caller(CoinListing& listing, const CoinListing::Entry& entry, Mutex& other) {
  static_cast<void>(other);
  $2
}
}  // namespace corvane
CALLER
}
caller held.cc "const MutexLock held(listing.lock()); listing.traded(entry); listing.removed(entry.first);"
expect "a change told under the listing's lock" "$work/held.cc" ""
caller unheld.cc "listing.traded(entry);"
expect "a change told without the lock" "$work/unheld.cc" "calling function 'traded' requires holding mutex"
caller other.cc "const MutexLock held(other); listing.added(entry);"
expect "a change told under another mutex" "$work/other.cc" "calling function 'added' requires holding mutex"
caller relisted.cc "const MutexLock held(listing.lock()); static_cast<void>(listing.list());"
expect "a listing taken under the lock" "$work/relisted.cc" "cannot call function 'list' while mutex"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
