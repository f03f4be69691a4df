#!/usr/bin/env bash
# Every C++ file of the tree is in the house style (.clang-format); prints the first offences.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror 2>&1 | head -n 40
git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror >/dev/null 2>&1
