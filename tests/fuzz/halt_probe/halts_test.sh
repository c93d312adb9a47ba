#!/bin/sh
# halts_test.sh PROBE SEED_CORPUS WORK: a run of 20,000 inputs goes on over the probe's halts
# and saves each halting input; a seed that halts ends the run with the halt status (87).
set -u
probe=$1 seeds=$2 work=$3
rm -rf "$work" && mkdir -p "$work/corpus" "$work/artifacts" "$work/halting" || exit 1
cp "$seeds"/* "$work/corpus/"
"$probe" -seed=1 -runs=20000 -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/run.log" 2>&1
status=$?
fail() { echo "halts_test: $*"; tail -20 "$work/run.log"; exit 1; }
[ "$status" -eq 0 ] || fail "the run ended with status $status, not 0"
halts=$(grep -c "the target goes on" "$work/run.log")
[ "$halts" -ge 2 ] || fail "$halts halt(s) moved on from, expected at least 2"
saved=$(ls "$work/artifacts" | grep -c '^halt-')
[ "$saved" -ge 2 ] || fail "$saved halt artifact(s)"
for f in "$work"/artifacts/halt-*; do
    [ "$(head -c 2 "$f")" = HA ] && [ "$(wc -c <"$f")" -ge 3 ] || fail "$f is not an input that halts the probe"
done
grep -q "^Done .* runs" "$work/run.log" || fail "the last child did not finish its runs"
# A seed that halts halts every new child: the run ends.
printf 'HAH' >"$work/halting/seed"
"$probe" -runs=100 -artifact_prefix="$work/artifacts/" "$work/halting" >"$work/seed.log" 2>&1
status=$?
[ "$status" -eq 87 ] || { tail -5 "$work/seed.log"; echo "halts_test: a halting seed ended with $status, not 87"; exit 1; }
grep -q "a seed of the corpus halts the device" "$work/seed.log" || fail "no line for the halting seed"
echo "halts_test: $halts halts moved on from, $saved saved"
