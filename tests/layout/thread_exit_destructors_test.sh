#!/usr/bin/env bash
# Checks that a program registers no destructor to run at a thread's end: it
# references no __cxa_thread_atexit, which a thread_local with a destructor
# calls on the thread's first use of it, and which glibc answers by aborting
# the process when it cannot get the memory to register it.
# Usage: tests/layout/thread_exit_destructors_test.sh PROGRAM...
set -euo pipefail
if [ $# -eq 0 ]; then
  echo "usage: thread_exit_destructors_test.sh PROGRAM..." >&2
  exit 2
fi
failed=0
for program in "$@"; do
  if ! symbols="$(nm "$program" 2>&1)"; then
    echo "FAIL ${program##*/}: $symbols"
    failed=$((failed + 1))
  elif grep -q '__cxa_thread_atexit' <<<"$symbols"; then
    echo "FAIL ${program##*/} registers a thread-exit destructor (a thread_local with a destructor):"
    grep '__cxa_thread_atexit' <<<"$symbols"
    failed=$((failed + 1))
  else
    echo "ok ${program##*/}"
  fi
done
[ "$failed" -eq 0 ]
