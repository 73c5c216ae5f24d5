#!/usr/bin/env bash
# The whole suite once more on a Debug build with AddressSanitizer and
# UndefinedBehaviorSanitizer: every library, the tool the end-to-end suites run
# and the unit tests are instrumented, and the first finding aborts the process
# that made it (the asan test preset sets the runtime options).
set -euo pipefail
cd "$(dirname "$0")/../.."

source .ci/lib.sh

ci_install cmake ninja-build g++ libgtest-dev

start=$SECONDS
cmake --workflow --preset asan
echo "sanitizer build and suite: $((SECONDS - start)) s"
