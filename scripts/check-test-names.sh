#!/usr/bin/env bash
# Fails naming every test whose name could not be given back to `ctest -R` on another
# machine: one that holds a printed parameter (bytes, addresses, spaces), one longer than a
# log line should carry, and one listed twice. A parameterised test names its cases with the
# fourth argument of INSTANTIATE_TEST_SUITE_P (tests/support/RowNames.h).
set -euo pipefail
build="${1:-build}"
longest=160
names="$(ctest --test-dir "$build" -N | sed -n 's/^ *Test *#[0-9]*: //p' | sed 's/ (Disabled)$//')"
[ -n "$names" ] || { echo "check-test-names: no tests listed in $build" >&2; exit 1; }
bad="$(printf '%s\n' "$names" | grep -E -v '^[A-Za-z0-9_./-]+$' || true)"
long="$(printf '%s\n' "$names" | awk -v n="$longest" 'length($0) > n' || true)"
twice="$(printf '%s\n' "$names" | sort | uniq -d)"
status=0
[ -z "$bad" ] || { echo "check-test-names: names that hold more than letters, digits and _ . / -:"; printf '  %s\n' "$bad" | head -40; status=1; }
[ -z "$long" ] || { echo "check-test-names: names longer than $longest characters:"; printf '  %s\n' "$long" | head -40; status=1; }
[ -z "$twice" ] || { echo "check-test-names: names listed twice:"; printf '  %s\n' "$twice" | head -40; status=1; }
[ "$status" = 0 ] && echo "check-test-names: $(printf '%s\n' "$names" | wc -l) names, all plain"
exit "$status"
