#!/bin/bash
# Builds glimra from this clone and installs it on this Mac:
#
#   bash scripts/install-macos.sh [PREFIX]        # PREFIX defaults to ~/.local
#
# Checks for Xcode (selected with xcode-select), CMake 3.25 or newer and
# Ninja first, and builds nothing when one is missing. Then builds Release
# for this Mac's architecture without the tests, installs PREFIX/bin/glimra,
# its manual page and its bash and zsh completions, says what to add to the
# shell's start-up files, and runs the installed `glimra probe` (after
# `xcrun simctl list`, which starts the simulator service).
# With Node.js 20 or newer and npm, it also builds the MCP server in mcp/
# and installs it into the same prefix (PREFIX/bin/glimra-mcp), and says
# when it does not. Never uses sudo; a prefix that needs it is the caller's
# choice.
#
# Runs under macOS's /bin/bash 3.2: no associative arrays, no mapfile, no
# case-changing expansions, and no arrays at all (an empty one is an unbound
# variable under set -u in bash 3.2).
set -euo pipefail

me=install-macos.sh
usage() {
  echo "usage: bash scripts/install-macos.sh [PREFIX]   (PREFIX defaults to ~/.local)"
}

case $# in
  0) prefix=${HOME:?HOME is not set}/.local ;;
  1) prefix=$1 ;;
  *) usage >&2; exit 2 ;;
esac
case $prefix in
  -h | --help) usage; exit 0 ;;
  -*) echo "$me: unknown option $prefix" >&2; usage >&2; exit 2 ;;
  "") echo "$me: the prefix is empty" >&2; usage >&2; exit 2 ;;
  /*) ;;
  *) prefix=$PWD/$prefix ;;
esac
# A trailing slash would show up doubled in every path printed below.
while [ "$prefix" != / ] && [ "${prefix%/}" != "$prefix" ]; do
  prefix=${prefix%/}
done

repo=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
warm_pid="" probe_pid=""
cleanup() {
  # A probe or a warm-up still running when the script is interrupted ends
  # with it.
  if [ -n "$warm_pid" ]; then kill "$warm_pid" 2>/dev/null || true; fi
  if [ -n "$probe_pid" ]; then kill "$probe_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
build=$repo/build-install
version=$(sed -n 's/^project(glimra VERSION \([0-9][0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")

# Every check runs, so that one pass lists everything that is missing.
problems=0
problem() {
  echo "$me: $1" >&2
  echo "  fix: $2" >&2
  problems=$((problems + 1))
}

# Xcode, not only the Command Line Tools: glimra loads the simulator's
# frameworks from the selected developer directory at run time.
select_xcode="sudo xcode-select -s /Applications/Xcode.app   (install Xcode from the App Store first if it is not there)"
cc="" cxx=""
if ! command -v xcode-select >/dev/null 2>&1; then
  problem "Xcode is missing: there is no xcode-select (this script is for macOS)" "$select_xcode"
else
  developer_dir=$(xcode-select -p 2>/dev/null || true)
  case $developer_dir in
    "") problem "Xcode is not selected: xcode-select -p gives no developer directory" "$select_xcode" ;;
    */Contents/Developer)
      if [ ! -d "$developer_dir" ]; then
        problem "Xcode is missing: xcode-select points at $developer_dir, which does not exist" "$select_xcode"
      else
        # The compilers named directly: CC and CXX (set by conda and
        # others) could name a compiler of another toolchain.
        for tool in clang clang++; do
          if ! found=$(xcrun -f "$tool" 2>"$scratch/err") || [ -z "$found" ]; then
            problem "Xcode's compilers are not ready: xcrun -f $tool says: $(sed -n '$p' "$scratch/err")" \
              "sudo xcodebuild -license accept && sudo xcodebuild -runFirstLaunch"
            break
          fi
          if [ "$tool" = clang ]; then cc=$found; else cxx=$found; fi
        done
      fi
      ;;
    *) problem "Xcode is not selected: xcode-select points at $developer_dir (the Command Line Tools have no simulator)" "$select_xcode" ;;
  esac
fi

if ! command -v cmake >/dev/null 2>&1; then
  problem "CMake 3.25 or newer is missing" "brew install cmake   (Homebrew: https://brew.sh)"
else
  cmake_version=$(cmake --version 2>/dev/null | sed -n '1s/^cmake[0-9]* version \([0-9][0-9]*\.[0-9][0-9]*\).*/\1/p' || true)
  major=${cmake_version%%.*} minor=${cmake_version#*.}
  if [ -z "$cmake_version" ]; then
    problem "CMake 3.25 or newer is needed: $(command -v cmake) gives no version" "brew install cmake"
  elif [ "$major" -lt 3 ] || { [ "$major" -eq 3 ] && [ "$minor" -lt 25 ]; }; then
    problem "CMake 3.25 or newer is needed: $(command -v cmake) is version $cmake_version" "brew upgrade cmake   (or brew install cmake)"
  fi
fi

if ! command -v ninja >/dev/null 2>&1 || ! ninja --version >/dev/null 2>&1; then
  problem "Ninja is missing" "brew install ninja   (Homebrew: https://brew.sh)"
fi

# The prefix, or the nearest folder above it that exists, must be writable.
existing=$prefix
while [ ! -e "$existing" ] && [ ! -L "$existing" ]; do
  existing=$(dirname "$existing")
done
if [ ! -d "$existing" ]; then
  problem "can't install into $prefix: $existing is not a folder" "give another prefix: bash scripts/install-macos.sh PREFIX"
elif [ ! -w "$existing" ]; then
  problem "can't install into $prefix: $existing is not writable" "give a prefix of your own (the default is ~/.local); this script never uses sudo"
fi

if [ "$problems" -gt 0 ]; then
  echo "$me: nothing was built or installed" >&2
  exit 1
fi

# The MCP server is installed beside glimra when Node.js 20 or newer and npm
# are there; without them glimra alone is installed, and it says so.
mcp_skip=""
if ! command -v node >/dev/null 2>&1; then
  mcp_skip="Node.js is missing"
elif ! node_major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null) || [ -z "$node_major" ] ||
  ! [ "$node_major" -ge 20 ] 2>/dev/null; then
  mcp_skip="Node.js $(node --version 2>/dev/null || echo "of no known version") is older than 20"
elif ! command -v npm >/dev/null 2>&1; then
  mcp_skip="npm is missing"
elif [ ! -f "$repo/mcp/package.json" ]; then
  mcp_skip="this clone has no mcp/package.json"
fi
if [ -n "$mcp_skip" ]; then
  echo "glimra-mcp (the MCP server for agents) will not be installed: $mcp_skip. To have it, install Node.js 20 or newer" \
    "with npm (brew install node) and run this script again."
fi

# The architecture of this Mac, also from a shell under Rosetta (whose
# uname -m says x86_64): the simulator's frameworks are loaded in-process.
if [ "$(sysctl -n hw.optional.arm64 2>/dev/null || true)" = 1 ]; then
  arch=arm64
else
  arch=$(uname -m)
fi
case $arch in
  arm64 | x86_64) ;;
  *) echo "$me: unsupported architecture $arch (glimra builds for arm64 and x86_64)" >&2; exit 1 ;;
esac

echo "Building glimra $version (Release, $arch) in $build"
failed() {
  echo "$me: $1 failed (see above): nothing was installed" >&2
  exit 1
}
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGLIMRA_BUILD_TESTS=OFF \
  -DCMAKE_OSX_ARCHITECTURES="$arch" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_OBJC_COMPILER="$cc" >/dev/null ||
  failed "configuring the build"
cmake --build "$build" || failed "the build"
if ! cmake --install "$build" --prefix "$prefix" >/dev/null; then
  echo "$me: cmake --install into $prefix failed (see above)" >&2
  exit 1
fi

bin=$prefix/bin/glimra
page=$prefix/share/man/man1/glimra.1
bash_completion=$prefix/share/bash-completion/completions/glimra
zsh_functions=$prefix/share/zsh/site-functions
for file in "$bin" "$page" "$bash_completion" "$zsh_functions/_glimra"; do
  if [ ! -f "$file" ]; then
    echo "$me: the install did not put $file in place" >&2
    exit 1
  fi
done

# A path for a start-up file, to go inside double quotes: with $HOME for the
# home folder, and escaped, so that it reads the same in bash and zsh.
in_quotes() {
  local path=$1 lead="" home=${HOME:-}
  if [ -n "$home" ] && [ "$home" != / ] && [ "${path#"$home"/}" != "$path" ]; then
    path=${path#"$home"/}
    # shellcheck disable=SC2016 # $HOME is for the start-up file to expand
    lead='$HOME/'
  fi
  printf '%s%s' "$lead" "$(printf '%s' "$path" | sed 's/[\\"$`]/\\&/g')"
}

# The server's package as npm packs it, installed from that tarball into
# the prefix: a copy, not a link into this clone.
mcp_bin=$prefix/bin/glimra-mcp
if [ -z "$mcp_skip" ]; then
  echo "Building glimra-mcp (the MCP server for agents) in $repo/mcp"
  mcp_failed() {
    echo "$me: $1 failed (see above): glimra is installed, glimra-mcp is not" >&2
    exit 1
  }
  (cd "$repo/mcp" && npm ci --no-audit --no-fund >/dev/null && npm run build >/dev/null &&
    npm pack --pack-destination "$scratch" >/dev/null) || mcp_failed "building glimra-mcp"
  tarball=""
  for packed in "$scratch"/glimra-mcp-*.tgz; do tarball=$packed; done
  [ -f "$tarball" ] || mcp_failed "npm pack"
  npm install -g --prefix "$prefix" --no-audit --no-fund "$tarball" >/dev/null || mcp_failed "npm install -g --prefix $prefix"
  [ -x "$mcp_bin" ] || mcp_failed "putting $mcp_bin in place"
fi

echo
echo "Installed glimra $version:"
echo "  $bin"
echo "  $page   (man glimra)"
echo "  $bash_completion   (bash completion)"
echo "  $zsh_functions/_glimra   (zsh completion)"
if [ -z "$mcp_skip" ]; then
  echo "  $mcp_bin   (the MCP server for agents)"
fi

path_line=""
case :$PATH: in
  *:"$prefix/bin":*) ;;
  *) path_line="export PATH=\"$(in_quotes "$prefix/bin"):\$PATH\"" ;;
esac
# zsh finds the completion by itself when the folder is on its built-in
# fpath (as /usr/local/share/zsh/site-functions is for macOS's zsh).
fpath_line="fpath=(\"$(in_quotes "$zsh_functions")\" \$fpath)   # before compinit"
# shellcheck disable=SC2016 # $fpath is zsh's
if command -v zsh >/dev/null 2>&1 && zsh -fc 'print -rl -- $fpath' 2>/dev/null | grep -Fqx -- "$zsh_functions"; then
  fpath_line=""
fi

echo
echo "For zsh (macOS's login shell), add to ~/.zshrc:"
[ -z "$path_line" ] || echo "  $path_line"
[ -z "$fpath_line" ] || echo "  $fpath_line"
echo "  autoload -Uz compinit && compinit   # if ~/.zshrc has no compinit yet"
echo "For bash, add to ~/.bash_profile (bash-completion 2 loads the completion by itself; macOS's bash 3.2 has none):"
[ -z "$path_line" ] || echo "  $path_line"
echo "  source \"$(in_quotes "$bash_completion")\""
if [ -z "$mcp_skip" ]; then
  echo "To give an agent glimra's tools, add the server to its client (see the README's For agents (MCP)), for Claude Code:"
  echo "  claude mcp add --transport stdio --env GLIMRA=\"$(in_quotes "$bin")\" glimra -- \"$(in_quotes "$mcp_bin")\""
fi

# The installed tool, end to end as far as this Mac allows, within a
# deadline, so that a stuck simulator service can't hold the install
# forever: a cold CoreSimulator (on a fresh Mac this is its first use, which
# public CI logs show costing tens of seconds) plus the worst case of the
# input channel's probe (five attempts, about 40 s).
probe_seconds=120
tenths=0
# within PID: waits for PID while the deadline lasts; fails once it passed.
within() {
  while kill -0 "$1" 2>/dev/null && [ "$tenths" -lt $((probe_seconds * 10)) ]; do
    sleep 0.1
    tenths=$((tenths + 1))
  done
  ! kill -0 "$1" 2>/dev/null
}
echo
echo "Starting the simulator service, then glimra probe (up to $probe_seconds s the first time on a Mac)"
# The service warmed first, so that its start is not the probe's to pay.
xcrun simctl list >/dev/null 2>&1 &
warm_pid=$!
if ! within "$warm_pid"; then
  echo "$me: xcrun simctl list did not finish within $probe_seconds s: the simulator service is not answering; the install failed" >&2
  exit 1
fi
warm_pid=""
echo "\$ $bin probe"
"$bin" probe >"$scratch/out" 2>"$scratch/err" &
probe_pid=$!
if ! within "$probe_pid"; then
  echo "$me: glimra probe did not finish within $probe_seconds s: the install failed" >&2
  exit 1
fi
status=0
wait "$probe_pid" || status=$?
probe_pid=""
cat "$scratch/out"
cat "$scratch/err" >&2
out=$(cat "$scratch/out")
err=$(cat "$scratch/err")
if [ "$status" -eq 0 ] && [ "$out" = ok ] && [ -z "$err" ]; then
  echo "ok: a simulator is booted and glimra opened its input channel. glimra $version is ready."
elif [ "$status" -eq 3 ] && [ -z "$out" ] && [ "$err" = "glimra: no-booted-device" ]; then
  echo "no-booted-device: glimra $version is installed and works; boot a simulator to use it:"
  echo "  xcrun simctl list devices available   (each device's UDID is in parentheses)"
  echo "  xcrun simctl boot UDID"
  echo "then glimra probe prints ok."
else
  echo "$me: glimra probe ended with status $status: the install failed (see the diagnostics in man glimra)" >&2
  exit 1
fi
