#!/usr/bin/env bash
# One self-update run of the sample, inside sample/forceupdate-servers.sh:
# runs the sample setup program against the patch-service stand-in
# (KV_PATCH_URL), then waits until the newer copy it restarted into has
# ended, so that the servers stay up for it. Answers the program's status.
#
# usage: forceupdate-run.sh PROGRAM RESTARTED-PROGRAM [ARGUMENTS...]
set -euo pipefail
[ $# -ge 2 ] || { sed -n 6p "$0" | sed 's/^# //' >&2; exit 2; }
[ -n "${KV_PATCH_URL:-}" ] || { echo "KV_PATCH_URL is not set" >&2; exit 2; }
program=$1
restarted=$2
shift 2

status=0
"$program" "$@" "--patchurl=$KV_PATCH_URL" || status=$?

# The restarted copy is no child of this script: it is found by the program
# file it runs from.
running() {
  local exe
  for exe in /proc/[0-9]*/exe; do
    [ "$(readlink "$exe" 2>/dev/null)" = "$restarted" ] && return 0
  done
  return 1
}
if running; then
  echo "Waiting for the updated setup to finish..."
  while running; do
    sleep 0.2
  done
fi
exit "$status"
