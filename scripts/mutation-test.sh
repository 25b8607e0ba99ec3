#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# How many deliberate faults in the driver the host suites catch: a
# benchmark, like the fuzz campaign, not part of the test run.
#
#   scripts/mutation-test.sh [-j WORKERS] [--sample N [--seed S]] [--only ID,...]
#                            [--rules relational,off-by-one,removed,status]
#                            [--test-timeout SECONDS] [--list] [--work DIR]
#
# Mutants are made by rule from every .cpp and .h of AssetAreaCore/ and
# AssetAreaDxe/, one changed line each (scripts/mutants.py lists the rules;
# --list prints every mutant's diff and runs nothing). Each of the WORKERS
# (default 4) copies the tracked files into its own tree under the work
# directory (default build-mutation/) and builds them once; then, mutant
# by mutant, it writes the changed line, rebuilds, runs AssetAreaCoreTests
# and BootScenarioTests, then every host test through ctest with the tests'
# own timeouts (--test-timeout overrides them in the mutation trees; the
# QEMU boots are left out), and restores the line. --sample runs a
# reproducible random sample of N mutants.
#
# The figures (killed, timed out, survived, stillborn) and each survivor's
# diff are printed and written to <work>/summary.txt, every verdict to
# <work>/results.json, and each worker's build and test output to
# <work>/worker<k>/log.txt. docs/testing.md gives the last run's figures
# and why each survivor is harmless.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/deps.sh"
ensure_packages "${BUILD_PACKAGES[@]}" python3

work="$root/build-mutation"
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --work) work="$2"; shift 2 ;;
    --work=*) work="${1#--work=}"; shift ;;
    *) args+=("$1"); shift ;;
  esac
done
exec python3 "$root/scripts/mutants.py" --root "$root" --work "$work" "${args[@]}"
