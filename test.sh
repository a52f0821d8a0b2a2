#!/usr/bin/env bash
# Builds everything and runs every test: the core natively with sanitizers,
# the program and its Windows tests under Wine on a private display.
set -uo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh || exit 1
source scripts/wine-env.sh
source scripts/build-folders.sh
trap wine_env_stop EXIT

status=0
step() { echo; echo "== $*"; }

step "native build and tests"
if configure_preset native >/dev/null && cmake --build --preset native; then
  ctest --preset native -j2 || status=1
else
  status=1
fi

step "fuzzing the parsers (20 s each)"
scripts/fuzz.sh 20 || status=1

step "Windows build"
if configure_preset win32 >/dev/null && cmake --build --preset win32; then
  step "Windows tests under Wine"
  wine_env_start "$PWD/build/win32/wineprefix" headless
  ctest --preset win32 || status=1
  wine_env_stop
else
  status=1
fi

echo
[ $status -eq 0 ] && echo "All test steps passed." || echo "Some test steps FAILED."
exit $status
