#!/usr/bin/env bash
# Installs what building and testing glimra on Debian 12 needs, when missing.
set -euo pipefail

packages=(
  clang cmake ninja-build gcc
  libgnustep-base-dev gnustep-base-runtime libobjc-12-dev libblocksruntime-dev libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  rapidjson-dev nlohmann-json3-dev hyperfine python3 python3-jsonschema groff-base man-db mandoc zsh shellcheck
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
# Through env: sudo resets the environment, so a variable given before it
# would never reach apt-get.
$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
