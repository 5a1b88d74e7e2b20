#!/usr/bin/env bash
# Builds build-tsan (ThreadSanitizer) and runs the tests where threads meet:
# the dispatch stand-in, HID delivery (late completions, time-outs,
# completions after the deadline), stop signals landing on any thread
# during input, and the accessibility bridge, in the unit tests and end to
# end, and the fault matrix. Any ThreadSanitizer report fails its test.
# scripts/tsan.sh [extra ctest options...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=Debug -DGLIMRA_SANITIZERS=thread
tests='^([A-Za-z]+/)?(CompatDispatch[A-Za-z]*|HIDTest|Construction|Delivery|Probe|Tap|Swipe|Text|Key|Bridge[A-Za-z]*|Capture[A-Za-z]*|Walk|Axtree|FaultMatrix|StopWindow[A-Za-z]*|HeldInput|Interrupt)\.'
ctest --test-dir build-tsan -R "$tests" -j "$(nproc)" --output-on-failure "$@"
