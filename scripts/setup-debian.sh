#!/usr/bin/env bash
# Installs what building and testing glimra on Debian 12 needs, when missing:
# silent when nothing is; as root, or through sudo, which it says first;
# stops with a message when it is neither root nor has sudo.
set -euo pipefail

packages=(
  clang cmake ninja-build gcc
  libgnustep-base-dev gnustep-base-runtime libobjc-12-dev libblocksruntime-dev libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  rapidjson-dev nlohmann-json3-dev hyperfine python3 python3-jsonschema jq groff-base man-db mandoc zsh shellcheck
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

me=setup-debian.sh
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
