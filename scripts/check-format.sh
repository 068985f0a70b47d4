#!/usr/bin/env bash
# Checks that every tracked C and C++ source is laid out as .clang-format
# says (clang-format 14). To reformat: the same list through clang-format -i.
set -euo pipefail
cd "$(dirname "$0")/.."
sources() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z '*.c' '*.cc' '*.cpp' '*.h' '*.hpp'
  else
    find . -path './build*' -prune -o -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' \
      -o -name '*.h' -o -name '*.hpp' \) -print0
  fi
}
sources | xargs -0 clang-format-14 --dry-run --Werror
