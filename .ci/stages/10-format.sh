#!/usr/bin/env bash
# Every C and C++ source follows the checked-in .clang-format style.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh
ci_install clang-format
git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format --dry-run --Werror
echo "format: all sources follow .clang-format"
