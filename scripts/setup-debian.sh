#!/usr/bin/env bash
# Installs what building and testing glimra on Debian 12 needs, when missing:
# silent when nothing is; as root, or through sudo, which it says first;
# stops with a message when it is neither root nor has sudo. Node.js 20 or
# newer and npm (for the MCP server in mcp/) are checked, not installed:
# Debian 12's own nodejs is 18, too old, so a missing or older one gets a
# message saying how to get them, and the rest goes on.
set -euo pipefail

packages=(
  clang cmake ninja-build gcc
  libgnustep-base-dev gnustep-base-runtime libobjc-12-dev libblocksruntime-dev libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  rapidjson-dev nlohmann-json3-dev hyperfine python3 python3-jsonschema jq groff-base man-db mandoc zsh shellcheck
)

me=setup-debian.sh
node_major=""
if command -v node >/dev/null 2>&1; then
  node_major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || true)
fi
node_problem=""
if [ -z "$node_major" ]; then
  node_problem="node is missing"
elif ! [ "$node_major" -ge 20 ] 2>/dev/null; then
  node_problem="node is version $(node --version 2>/dev/null), older than 20"
elif ! command -v npm >/dev/null 2>&1; then
  node_problem="npm is missing"
fi
if [ -n "$node_problem" ]; then
  echo "$me: the MCP server (mcp/) needs Node.js 20 or newer with npm, and $node_problem." >&2
  echo "  Debian 12's nodejs package is version 18, too old: install Node.js 20 or newer with its npm from" \
    "nodejs.org, NodeSource's Debian packages or nvm; everything but the MCP server builds and tests without it." >&2
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "$me: missing packages: ${missing[*]}" >&2
    echo "$me: installing them needs root or sudo, and this is neither root nor has sudo: run this script as root," \
      "or as root: apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  echo "$me: installing the missing packages needs root: apt-get runs through sudo, which may ask for your password"
  sudo="sudo"
fi
echo "Installing: ${missing[*]}"
# Through env: sudo resets the environment, so a variable given before it
# would never reach apt-get.
$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
