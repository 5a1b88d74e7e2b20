#!/usr/bin/env bash
# The benchmark scripts without a bench build: each says, before anything
# runs, which folder lacks what and the command that builds it, and ends
# with status 1; hyperfine (a stand-in first on the PATH) is never started.
#
# Usage: bench_scripts_test.sh BENCH_DIR
set -u
bench=$(realpath "$1")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL  $1"
  failures=$((failures + 1))
}

mkdir -p "$tmp/bin" "$tmp/empty" "$tmp/half/bin"
cat >"$tmp/bin/hyperfine" <<EOF_STANDIN
#!/bin/sh
echo "\$0 \$*" >>"$tmp/started"
exit 9
EOF_STANDIN
chmod +x "$tmp/bin/hyperfine"
# A build folder with the tool but no virtual simulator beside it.
cp "$tmp/bin/hyperfine" "$tmp/half/glimra"

build='cmake --preset bench && cmake --build --preset bench'
for script in startup batch_bench hid_bench; do
  for folder in "$tmp/empty" "$tmp/half" "$tmp/nosuch"; do
    rm -f "$tmp/started"
    (cd "$tmp" && PATH=$tmp/bin:$PATH bash "$bench/$script.sh" "$folder") >"$tmp/out" 2>"$tmp/err"
    status=$?
    case_name="$script.sh ${folder#"$tmp/"}"
    [ "$status" -eq 1 ] || fail "$case_name: status $status, want 1"
    [ ! -s "$tmp/out" ] || fail "$case_name: wrote to standard output: $(cat "$tmp/out")"
    grep -qF "$script: no bench build in $folder" "$tmp/err" || fail "$case_name: no word of the missing build: $(cat "$tmp/err")"
    grep -qxF "  $build" "$tmp/err" || fail "$case_name: the command that builds it is not named: $(cat "$tmp/err")"
    [ ! -e "$tmp/started" ] || fail "$case_name: hyperfine was started"
  done
done

if [ "$failures" -eq 0 ]; then echo "bench scripts: all checks pass"; fi
[ "$failures" -eq 0 ]
