#!/bin/bash
# scripts/install-macos.sh against stand-ins for xcode-select, xcrun, cmake,
# ninja, uname, sysctl and zsh on a PATH of their own: its arguments, each
# missing tool (its message and fix, a non-zero status, nothing built or
# installed), the build it asks for, what it prints for the shell's start-up
# files, how it reads the installed glimra's probe, which follows a
# warm-up of the simulator service, both within one deadline (2 s here),
# and the MCP server it installs beside glimra with Node.js 20 and npm
# (stand-ins of both), or says why it does not.
#
# Usage: install_script_test.sh SCRIPT_SHELL INSTALL_SCRIPT CMAKELISTS VERSION
# (SCRIPT_SHELL is /bin/bash on macOS, whose bash 3.2 the script must suit;
# this file keeps to bash 3.2 as well).
# The stand-ins' bodies are single-quoted: they expand when they run.
# shellcheck disable=SC2016
set -u
script_shell=$(command -v "$1") install_script=$2 cmakelists=$3 version=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL  $1"
  [ ! -s "$tmp/out" ] || sed 's/^/      stdout: /' "$tmp/out"
  [ ! -s "$tmp/err" ] || sed 's/^/      stderr: /' "$tmp/err"
  failures=$((failures + 1))
}

# The script runs from a copy of the repository's top, so its build folder
# (build-install/ beside CMakeLists.txt) lands in the scratch folder.
repo=$tmp/repo
mkdir -p "$repo/scripts" "$tmp/home" "$tmp/work"
# The deadline made short, so that the hung cases end soon.
sed 's/^probe_seconds=120$/probe_seconds=2/' "$install_script" >"$repo/scripts/install-macos.sh"
if ! grep -q '^probe_seconds=2$' "$repo/scripts/install-macos.sh"; then
  echo "FAIL  $install_script has no probe_seconds=120 line to shorten"
  exit 1
fi
cp "$cmakelists" "$repo/CMakeLists.txt"
mkdir -p "$repo/mcp"
echo '{"name": "glimra-mcp", "version": "0.1.0"}' >"$repo/mcp/package.json"

# What every case's PATH has: the plain tools the script and the stand-ins use.
base=$tmp/base
mkdir -p "$base"
for tool in sed grep dirname mkdir cat cp rm chmod mktemp sleep; do
  ln -s "$(command -v "$tool")" "$base/$tool"
done

standins=$tmp/standins
mkdir -p "$standins"
standin() { # NAME BODY: a /bin/sh stand-in
  printf '#!/bin/sh\n%s\n' "$2" >"$standins/$1"
  chmod +x "$standins/$1"
}
standin xcode-select '[ "$1" = -p ] && [ -n "$STANDIN_DEVELOPER_DIR" ] && { echo "$STANDIN_DEVELOPER_DIR"; exit 0; }
echo "xcode-select: error: unable to get active developer directory" >&2; exit 2'
# xcrun simctl list warms the simulator service, or hangs (STANDIN_WARM=hang).
standin xcrun 'if [ "$1 $2" = "simctl list" ]; then
  [ "$STANDIN_WARM" != hang ] || { echo $$ >"$STANDIN_PIDFILE"; exec sleep 600; }
  : >"$STANDIN_WARMED"; echo "== Devices =="; exit 0
fi
[ "$1" = -f ] || exit 64
if [ -n "$STANDIN_XCRUN_FAIL" ]; then echo "xcrun: error: You have not agreed to the Xcode license agreements." >&2; exit 69; fi
echo "/xcode/usr/bin/$2"'
standin ninja '[ "$1" = --version ] && echo 1.12.1'
standin uname '[ "$1" = -m ] && echo "$STANDIN_UNAME"'
standin sysctl '[ "$*" = "-n hw.optional.arm64" ] && [ -n "$STANDIN_ARM64" ] && { echo "$STANDIN_ARM64"; exit 0; }
echo "sysctl: unknown oid" >&2; exit 1'
standin zsh 'printf "%s\n" /usr/share/zsh/functions "$STANDIN_FPATH"'
# cmake logs each call but --version, one [argument] at a time; --install
# lays out what the real install puts in place, with a stand-in glimra.
standin cmake 'if [ "$1" = --version ]; then echo "cmake version $STANDIN_CMAKE_VERSION"; exit 0; fi
for a in "$@"; do printf "[%s]" "$a"; done >>"$STANDIN_LOG"; echo >>"$STANDIN_LOG"
case $1 in
  -S) while [ "$1" != -B ]; do shift; done; mkdir -p "$2" ;;
  --build) if [ -n "$STANDIN_BUILD_FAIL" ]; then echo "ninja: build stopped: subcommand failed." >&2; exit 1; fi ;;
  --install)
    p=$4
    mkdir -p "$p/bin" "$p/share/man/man1" "$p/share/bash-completion/completions" "$p/share/zsh/site-functions" &&
      cp "$STANDIN_GLIMRA" "$p/bin/glimra" && : >"$p/share/man/man1/glimra.1" &&
      : >"$p/share/bash-completion/completions/glimra" && : >"$p/share/zsh/site-functions/_glimra" ;;
esac'
# node answers its version (STANDIN_NODE); npm logs each call with its
# folder, packs a tarball, installs its bin, or fails at STANDIN_NPM_FAIL.
standin node 'if [ "$1" = -p ]; then echo "${STANDIN_NODE%%.*}"; else echo "v$STANDIN_NODE"; fi'
standin npm '{ printf "%s:" "$PWD"; for a in "$@"; do printf "[%s]" "$a"; done; echo; } >>"$STANDIN_NPM_LOG"
[ "$1" != "$STANDIN_NPM_FAIL" ] || { echo "npm error: $1 failed" >&2; exit 1; }
case $1 in
  pack) : >"$3/glimra-mcp-0.1.0.tgz" ;;
  install) mkdir -p "$4/bin" && printf "#!/bin/sh\\n" >"$4/bin/glimra-mcp" && chmod +x "$4/bin/glimra-mcp" ;;
esac'
# The stand-in glimra's probe fails on a service that was not warmed first.
cat >"$tmp/glimra" <<'EOF'
#!/bin/sh
[ "$*" = probe ] || exit 99
[ -e "$STANDIN_WARMED" ] || { echo "glimra: the simulator service was not started first" >&2; exit 7; }
case $STANDIN_PROBE in
  ok) echo ok ;;
  none) echo "glimra: no-booted-device" >&2; exit 3 ;;
  nokit) echo "glimra: no-simulatorkit: /xcode/Library/PrivateFrameworks/SimulatorKit.framework/SimulatorKit" >&2; exit 3 ;;
  silent) ;;
  hang) echo $$ >"$STANDIN_PIDFILE"; exec sleep 600 ;;
esac
EOF
chmod +x "$tmp/glimra"
xcode=$tmp/Xcode.app/Contents/Developer
mkdir -p "$xcode"

# The stand-ins' settings for a working Mac; each case changes some of them.
reset() {
  tools="xcode-select xcrun cmake ninja uname"
  developer_dir=$xcode cmake_version=3.31.2 xcrun_fail="" build_fail=""
  arm64="" machine=arm64 fpath="" probe=none warm="" extra_path="" node=20.11.1 npm_fail=""
  rm -rf "$repo/build-install" "$tmp/prefix" "$tmp/log" "$tmp/npm.log" "$tmp/pid" "$tmp/warmed"
}
# run ARGS...: the script with ARGS from $tmp/work, on a PATH of the base
# tools, the chosen stand-ins and extra_path; sets status.
run() {
  local bin=$tmp/bin tool
  rm -rf "$bin"
  mkdir -p "$bin"
  for tool in $tools; do ln -s "$standins/$tool" "$bin/$tool"; done
  (cd "$tmp/work" && env -i HOME="$tmp/home" PATH="$extra_path$bin:$base" \
    STANDIN_DEVELOPER_DIR="$developer_dir" STANDIN_CMAKE_VERSION="$cmake_version" \
    STANDIN_XCRUN_FAIL="$xcrun_fail" STANDIN_BUILD_FAIL="$build_fail" STANDIN_ARM64="$arm64" \
    STANDIN_UNAME="$machine" STANDIN_FPATH="$fpath" STANDIN_PROBE="$probe" STANDIN_LOG="$tmp/log" \
    STANDIN_GLIMRA="$tmp/glimra" STANDIN_PIDFILE="$tmp/pid" STANDIN_WARM="$warm" STANDIN_WARMED="$tmp/warmed" \
    STANDIN_NODE="$node" STANDIN_NPM_LOG="$tmp/npm.log" STANDIN_NPM_FAIL="$npm_fail" \
    "$script_shell" "$repo/scripts/install-macos.sh" "$@") >"$tmp/out" 2>"$tmp/err"
  status=$?
}
has() { grep -Fq -- "$2" "$tmp/$1"; } # has out|err|log TEXT
nothing_done() { [ ! -e "$tmp/log" ] && [ ! -e "$repo/build-install" ] && [ ! -e "$tmp/prefix" ]; }

# Arguments: STATUS | ARGUMENT ("-" for two of them) | TEXT the usage goes with (out or err).
while IFS='|' read -r want arg stream text; do
  reset
  if [ "$arg" = - ]; then run "$tmp/prefix" "$tmp/other"; else run "$arg"; fi
  if [ "$status" -ne "$want" ] || ! has "$stream" "usage: bash scripts/install-macos.sh [PREFIX]" ||
    { [ -n "$text" ] && ! has err "$text"; } || ! nothing_done; then
    fail "argument '$arg': status $status (want $want)"
  fi
done <<'EOF'
0|-h|out|
0|--help|out|
2|-|err|
2|--prefix|err|unknown option --prefix
2||err|the prefix is empty
EOF

# Where it installs: ARGUMENT (none for "-") | the prefix cmake --install gets.
while IFS='|' read -r arg want; do
  reset
  if [ "$arg" = - ]; then run; else run "$arg"; fi
  if [ "$status" -ne 0 ] || ! has log "[--install][$repo/build-install][--prefix][$want]" ||
    ! has out "  $want/bin/glimra"; then
    fail "prefix '$arg' should be $want: status $status"
  fi
done <<EOF
-|$tmp/home/.local
rel/prefix|$tmp/work/rel/prefix
$tmp/prefix//|$tmp/prefix
EOF

# A missing or unusable tool: what to change | its message | its fix.
# Each case ends with status 1, names the fix, and builds nothing.
while IFS='|' read -r change message fix; do
  reset
  eval "$change"
  run "$tmp/prefix"
  if [ "$status" -ne 1 ] || ! has err "$message" || ! has err "  fix: $fix" ||
    ! has err "nothing was built or installed" || ! nothing_done; then
    fail "$change: status $status, want '$message' and '$fix'"
  fi
done <<EOF
tools="xcrun cmake ninja uname"|there is no xcode-select|sudo xcode-select -s /Applications/Xcode.app
developer_dir=""|xcode-select -p gives no developer directory|sudo xcode-select -s /Applications/Xcode.app
developer_dir=/Library/Developer/CommandLineTools|points at /Library/Developer/CommandLineTools (the Command Line Tools|sudo xcode-select -s
developer_dir=$tmp/Gone.app/Contents/Developer|$tmp/Gone.app/Contents/Developer, which does not exist|sudo xcode-select -s
xcrun_fail=1|xcrun -f clang says: xcrun: error: You have not agreed to the Xcode license agreements.|sudo xcodebuild -license accept
tools="xcode-select xcrun ninja uname"|CMake 3.25 or newer is missing|brew install cmake
cmake_version=3.24.4|$tmp/bin/cmake is version 3.24|brew upgrade cmake
cmake_version=2.8.12|is version 2.8|brew upgrade cmake
cmake_version=three|$tmp/bin/cmake gives no version|brew install cmake
tools="xcode-select xcrun cmake uname"|Ninja is missing|brew install ninja
EOF

# Everything missing at once: every message in one pass.
reset
tools="uname"
run "$tmp/prefix"
if [ "$status" -ne 1 ] || ! has err "there is no xcode-select" || ! has err "CMake 3.25 or newer is missing" ||
  ! has err "Ninja is missing" || ! nothing_done; then
  fail "all tools missing: status $status"
fi

# A prefix that can't be written: a file on the way, or (not as root) a
# read-only folder.
reset
: >"$tmp/file"
run "$tmp/file/prefix"
if [ "$status" -ne 1 ] || ! has err "$tmp/file is not a folder" || ! nothing_done; then
  fail "a file in the prefix's way: status $status"
fi
if [ "$(id -u)" -ne 0 ]; then
  reset
  mkdir -p "$tmp/locked"
  chmod 555 "$tmp/locked"
  run "$tmp/locked/prefix"
  if [ "$status" -ne 1 ] || ! has err "$tmp/locked is not writable" || ! has err "never uses sudo" || ! nothing_done; then
    fail "a read-only prefix: status $status"
  fi
fi

# The build: Release, without the tests, with Xcode's compilers, for this
# Mac's architecture (Apple silicon also from a shell under Rosetta), and
# any CMake from 3.25 on. Settings | the architecture (or "-" when refused).
while IFS='|' read -r change want; do
  reset
  eval "$change"
  run "$tmp/prefix"
  if [ "$want" = - ]; then
    if [ "$status" -ne 1 ] || ! has err "unsupported architecture" || [ -e "$tmp/log" ]; then
      fail "$change should refuse the architecture: status $status"
    fi
    continue
  fi
  configure="[-S][$repo][-B][$repo/build-install][-G][Ninja][-DCMAKE_BUILD_TYPE=Release][-DGLIMRA_BUILD_TESTS=OFF]"
  configure="${configure}[-DCMAKE_OSX_ARCHITECTURES=$want][-DCMAKE_C_COMPILER=/xcode/usr/bin/clang]"
  configure="${configure}[-DCMAKE_CXX_COMPILER=/xcode/usr/bin/clang++][-DCMAKE_OBJC_COMPILER=/xcode/usr/bin/clang]"
  printf '%s\n' "$configure" "[--build][$repo/build-install]" \
    "[--install][$repo/build-install][--prefix][$tmp/prefix]" >"$tmp/want"
  if [ "$status" -ne 0 ] || ! cmp -s "$tmp/log" "$tmp/want" || ! has out "Building glimra $version (Release, $want)"; then
    fail "$change: status $status, cmake calls:"
    [ ! -e "$tmp/log" ] || sed 's/^/      /' "$tmp/log"
  fi
done <<'EOF'
machine=arm64|arm64
machine=x86_64|x86_64
tools="$tools sysctl"; arm64=1; machine=x86_64|arm64
tools="$tools sysctl"; arm64=0; machine=x86_64|x86_64
cmake_version=3.25.0|arm64
cmake_version=3.26.0-rc1|arm64
cmake_version=4.1.2|arm64
machine=i386|-
EOF

# A failed build installs nothing.
reset
build_fail=1
run "$tmp/prefix"
if [ "$status" -ne 1 ] || ! has err "the build failed" || [ -e "$tmp/prefix" ]; then
  fail "a failed build: status $status"
fi

# What it prints for the start-up files works when pasted, also for a
# prefix with a space, quotes and a dollar sign in its name under $HOME.
reset
odd="$tmp/home/my \"tools\" \$x"
run "$odd"
path_line=$(sed -n 's/^  \(export PATH=.*\)$/\1/p' "$tmp/out" | sed -n 1p)
source_line=$(sed -n 's/^  \(source .*\)$/\1/p' "$tmp/out")
fpath_line=$(sed -n 's/^  \(fpath=.*\)$/\1/p' "$tmp/out")
# shellcheck disable=SC2123,SC2317 # a PATH of nothing, to see what the line adds
result=$(HOME=$tmp/home PATH=/nowhere
  eval "$path_line"
  source() { printf '%s\n' "$1"; }
  eval "$source_line"
  eval "$fpath_line"
  printf '%s\n' "${PATH%%:*}" "${fpath[0]}")
printf '%s\n' "$odd/share/bash-completion/completions/glimra" "$odd/bin" "$odd/share/zsh/site-functions" >"$tmp/want"
printf '%s\n' "$result" >"$tmp/got"
if [ "$status" -ne 0 ] || ! cmp -s "$tmp/got" "$tmp/want" || ! has out "\"\$HOME/my"; then
  fail "start-up lines for an odd prefix: status $status, they give: $result"
fi

# The PATH line only when PREFIX/bin is not on PATH; the fpath line only
# when zsh's built-in fpath lacks the folder.
reset
mkdir -p "$tmp/prefix/bin"
extra_path="$tmp/prefix/bin:"
tools="$tools zsh"
fpath=$tmp/prefix/share/zsh/site-functions
run "$tmp/prefix"
if [ "$status" -ne 0 ] || has out "export PATH=" || has out "fpath=" ||
  ! has out "source \"$tmp/prefix/share/bash-completion/completions/glimra\"" || ! has out "compinit"; then
  fail "PREFIX/bin on PATH and the folder on fpath: status $status"
fi

# The installed glimra's probe, after the warm-up: the warm-up | what the
# probe gave | status | what the script says.
while IFS='|' read -r warm_result probe_result want message; do
  reset
  warm=$warm_result probe=$probe_result
  run "$tmp/prefix"
  if [ "$status" -ne "$want" ] || ! has out "Installed glimra $version:" || ! grep -Fq -- "$message" "$tmp/out" "$tmp/err"; then
    fail "warm-up '$warm_result', probe $probe_result: status $status (want $want)"
  fi
  # What hung was ended, not left behind. The script signals it as it
  # exits; under load the signal may take a moment to land: up to 10 s.
  if [ -s "$tmp/pid" ]; then
    hung=$(cat "$tmp/pid") tenths=0
    while kill -0 "$hung" 2>/dev/null && [ "$tenths" -lt 100 ]; do
      sleep 0.1
      tenths=$((tenths + 1))
    done
    if kill -0 "$hung" 2>/dev/null; then
      kill "$hung"
      fail "warm-up '$warm_result', probe $probe_result: what hung is still running"
    fi
  fi
  if [ "$warm_result" = hang ] && grep -q '^\$ .*/glimra probe$' "$tmp/out"; then
    fail "a hung warm-up: glimra probe ran all the same"
  fi
done <<EOF
|ok|0|ok: a simulator is booted and glimra opened its input channel. glimra $version is ready.
|none|0|no-booted-device: glimra $version is installed and works; boot a simulator to use it
|nokit|1|glimra probe ended with status 3: the install failed
|silent|1|glimra probe ended with status 0: the install failed
|hang|1|glimra probe did not finish within 2 s: the install failed
hang|ok|1|xcrun simctl list did not finish within 2 s: the simulator service is not answering; the install failed
EOF

# With no booted device, the hint: how to list the devices and boot one by
# its UDID (no device name or app that a newer Xcode may lack).
reset
run "$tmp/prefix"
if [ "$status" -ne 0 ] || ! has out "  xcrun simctl list devices available" || ! has out "  xcrun simctl boot UDID" ||
  has out "Simulator.app" || has out "iPhone"; then
  fail "the hint for booting a simulator"
fi

# The MCP server: without node 20 and npm glimra alone is installed, and it
# says why; with them it is built in mcp/, packed, and installed from the
# tarball into the same prefix. Tools added | node's version | the words.
while IFS='|' read -r added version said; do
  reset
  tools="$tools $added" node=$version
  run "$tmp/prefix"
  if [ "$status" -ne 0 ] || [ -e "$tmp/npm.log" ] || [ -e "$tmp/prefix/bin/glimra-mcp" ] ||
    ! has out "glimra-mcp (the MCP server for agents) will not be installed: $said. To have it, install Node.js 20" ||
    ! has out "  $tmp/prefix/bin/glimra"; then
    fail "MCP server with '$added', node $version: status $status, want '$said' and glimra alone"
  fi
done <<'EOF'
||Node.js is missing
npm||Node.js is missing
node npm|18.19.0|Node.js v18.19.0 is older than 20
node|20.11.1|npm is missing
EOF
for version in 20.0.0 22.3.0; do
  reset
  tools="$tools node npm" node=$version
  run "$tmp/prefix"
  calls=$(sed -e 's#\[[^]]*/glimra-mcp-0\.1\.0\.tgz\]#[TARBALL]#' -e 's#--pack-destination\]\[[^]]*\]#--pack-destination][SCRATCH]#' "$tmp/npm.log" 2>/dev/null)
  want="$repo/mcp:[ci][--no-audit][--no-fund]
$repo/mcp:[run][build]
$repo/mcp:[pack][--pack-destination][SCRATCH]
$tmp/work:[install][-g][--prefix][$tmp/prefix][--no-audit][--no-fund][TARBALL]"
  if [ "$status" -ne 0 ] || [ "$calls" != "$want" ] || ! [ -x "$tmp/prefix/bin/glimra-mcp" ] ||
    ! has out "  $tmp/prefix/bin/glimra-mcp   (the MCP server for agents)" ||
    ! has out "claude mcp add --transport stdio --env GLIMRA=\"$tmp/prefix/bin/glimra\" glimra -- \"$tmp/prefix/bin/glimra-mcp\"" ||
    has out "will not be installed"; then
    fail "MCP server with node $version and npm: status $status, npm calls:"
    printf '%s\n' "$calls" | sed 's/^/      /'
  fi
done
for step in ci install; do
  reset
  tools="$tools node npm" npm_fail=$step
  run "$tmp/prefix"
  if [ "$status" -ne 1 ] || ! has err "failed (see above): glimra is installed, glimra-mcp is not" ||
    ! has err "npm error: $step failed" || ! [ -e "$tmp/prefix/bin/glimra" ]; then
    fail "npm $step failing: status $status"
  fi
done

# macOS's bash 3.2 has none of these (comments aside).
if grep -nE 'declare -[An]|local -[An]|mapfile|readarray|\$\{[A-Za-z_][A-Za-z_0-9]*(,|\^)|&>>|\|&|coproc|\[\[ -v' "$install_script" |
  grep -vE '^[0-9]+:[[:space:]]*#'; then
  fail "bash 4 features in $install_script"
fi

if [ "$failures" -eq 0 ]; then echo "install script: all checks pass"; fi
[ "$failures" -eq 0 ]
