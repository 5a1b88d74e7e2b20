#!/bin/bash
# CI on a Mac: the given glimra runs there. probe prints ok (a booted
# simulator whose input channel opens), or, on a runner without a booted
# device, ends with status 3, no output and exactly "glimra: no-booted-device".
#   bash .ci/probe-check.sh GLIMRA
set -u
glimra=$1
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
"$glimra" probe >"$out" 2>"$err"
status=$?
echo "$glimra probe: status $status"
cat "$out" "$err"
if [ "$status" -eq 0 ]; then
  [ "$(cat "$out")" = ok ] && [ ! -s "$err" ]
else
  [ "$status" -eq 3 ] && [ ! -s "$out" ] && [ "$(cat "$err")" = "glimra: no-booted-device" ]
fi
