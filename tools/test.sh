#!/usr/bin/env bash
# Builds and runs every test: the normal build, an AddressSanitizer + UBSan build, a
# ThreadSanitizer build, and a short run of each fuzz target. Tests that need root
# (network namespaces on the real ports), a compiled locale or a desktop (Xvfb, openbox,
# trayer) skip with a message when they cannot have it; with CI=true they fail instead, so
# that a green CI run means they ran.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
status=0

echo "== format"
unformatted=()
while IFS= read -r f; do
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
done < <(git ls-files '*.cpp' '*.h')
if [ ${#unformatted[@]} -eq 0 ]; then
  echo "every C++ file follows .clang-format"
else
  echo "not formatted with .clang-format (run clang-format -i on them): ${unformatted[*]}"; status=1
fi

run_preset() {
  local preset=$1
  echo "== build: $preset"
  cmake --preset "$preset" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== tests: $preset"
  ctest --preset "$preset" -j "$jobs" || status=1
}

run_preset dev
run_preset asan
run_preset tsan

echo "== fuzz"
cmake --preset fuzz -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build --preset fuzz -j "$jobs" --target fuzzers
for f in build-fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  corpus="tests/fuzz/corpus/${name#fuzz_}"
  mkdir -p "build-fuzz/corpus-$name"
  seeds=()
  [ -d "$corpus" ] && seeds=("$corpus")
  if "$f" -max_total_time="${FUZZ_SECONDS:-20}" -print_final_stats=0 "build-fuzz/corpus-$name" "${seeds[@]}" \
      >"build-fuzz/$name.log" 2>&1; then
    echo "$name: ok"
  else
    echo "$name: FAILED (build-fuzz/$name.log)"; tail -40 "build-fuzz/$name.log"; status=1
  fi
done

if [ $status -eq 0 ]; then echo "all test runs passed"; else echo "some test runs FAILED"; fi
exit $status
