#!/usr/bin/env bash
# The whole suite once more on a Debug build with AddressSanitizer and
# UndefinedBehaviorSanitizer: every library, the tool the end-to-end suites run
# and the unit tests are instrumented, and the first finding aborts the process
# that made it (the asan test preset sets the runtime options).
set -euo pipefail
cd "$(dirname "$0")/../.."

# Run by hand, outside .ci/run: name what is missing instead of installing it.
if ! declare -F ci_install >/dev/null; then
    ci_install() {
        local pkg
        for pkg in "$@"; do
            dpkg -s "$pkg" >/dev/null 2>&1 || { echo "missing package: $pkg" >&2; exit 1; }
        done
    }
fi

ci_install cmake ninja-build g++ libgtest-dev

start=$SECONDS
cmake --workflow --preset asan
echo "sanitizer build and suite: $((SECONDS - start)) s"
