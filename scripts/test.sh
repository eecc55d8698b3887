#!/usr/bin/env bash
# Sets up, builds and runs every test inside a private network namespace with only loopback up.
#   scripts/test.sh             ordinary build (build/)
#   scripts/test.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer build (build-asan/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

sanitize=0
for arg in "$@"; do
  case "$arg" in
    --sanitize) sanitize=1 ;;
    *) echo "usage: $0 [--sanitize]" >&2; exit 2 ;;
  esac
done

"$root/scripts/install-deps.sh"

jobs=$(nproc)
if [ $sanitize -eq 1 ]; then
  build="$root/build-asan"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMORA_SANITIZE=ON -DLUMORA_WERROR=ON >/dev/null
else
  build="$root/build"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMORA_WERROR=ON >/dev/null
fi
cmake --build "$build" -j "$jobs"

export LUMORA_LOOPBACK_ONLY=1
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Most ordinary tests wait on sockets, timers and child processes far more than they compute, so
# that run keeps two tests per core busy. The sanitized tests compute far more: one per core, and
# one more to use the time a test spends waiting on its cameras.
if [ $sanitize -eq 0 ]; then
  test_jobs=$((2 * jobs))
else
  test_jobs=$((jobs + 1))
fi
# Every test's outcome and output go to a JUnit file as well, from which the skipped tests are
# listed with their reasons. A long output loses its middle there, never the reason at its end.
junit="$build/ctest-junit.xml"
summary="$build/ctest-summary.txt"
rm -f "$junit" "$summary"
runner=(ctest --test-dir "$build" --output-on-failure --timeout 600 -j "$test_jobs"
        --output-junit "$junit" --test-output-truncation middle)

# A private network namespace: only loopback exists, so no test can reach another network.
inner='ip link set lo up && exec "$@"'
if unshare --net true 2>/dev/null; then
  namespace=(unshare --net --)
elif unshare --user --map-root-user --net true 2>/dev/null; then
  namespace=(unshare --user --map-root-user --net --)
else
  echo "test.sh: cannot create a private network namespace (needs root or user namespaces)" >&2
  exit 1
fi

# Passes ctest's lines on as they come, up to its closing summary ("N% tests passed, ..."), which
# is kept in $summary to be shown after the list of skipped tests.
hold_summary() {
  local line held=0
  local closing='^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+'
  while IFS= read -r line || [ -n "$line" ]; do
    if [ $held -eq 0 ] && [[ $line =~ $closing ]]; then
      held=1
    fi
    if [ $held -eq 1 ]; then
      printf '%s\n' "$line" >>"$summary"
    else
      printf '%s\n' "$line"
    fi
  done
}

# Each skipped test with the reason GoogleTest printed after "file:line: Skipped" (or ctest's own
# word when the test printed none); nothing when no test was skipped.
list_skipped() {
  [ -f "$junit" ] || return 0
  python3 - "$junit" <<'EOF'
import re
import sys
import xml.etree.ElementTree as ET

skipped = []
for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
    mark = case.find("skipped")
    if mark is None:
        continue
    output = (case.findtext("system-out") or "").splitlines()
    reason = []
    for i, line in enumerate(output):
        if re.search(r":\d+: Skipped$", line):
            reason = []
            for text in output[i + 1:]:
                if text.startswith("[  SKIPPED ]"):
                    break
                if text.strip():
                    reason.append(text.strip())
    if not reason:
        reason = [mark.get("message") or "no reason given"]
    skipped.append((case.get("name"), " ".join(reason)))

if skipped:
    print("Skipped tests:")
    for name, reason in sorted(skipped):
        print(f"  {name}: {reason}")
    print()
EOF
}

status=0
"${namespace[@]}" bash -c "$inner" bash "${runner[@]}" | hold_summary || status=${PIPESTATUS[0]}
list_skipped || echo "test.sh: could not list the skipped tests from $junit" >&2
if [ -f "$summary" ]; then
  cat "$summary"
fi
exit "$status"
