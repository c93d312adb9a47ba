#!/usr/bin/env bash
# Two runs of the same update from the same inputs on fresh devices must leave the same bytes
# everywhere: state folder, report, console log and screenshots. Address-space randomisation
# stays as the system has it (on by default), so nothing the device keeps may be a host
# address.
#   identical_runs.sh BUILD_DIR WORK_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?build directory}"
work="${2:?work directory}"

if [ "$(cat /proc/sys/kernel/randomize_va_space 2>/dev/null || echo 0)" = 0 ]; then
    echo "note: address-space randomisation is off on this machine"
fi
# The first run makes the inputs (package and SD image) and runs the update.
"$here/../../../scripts/demo-update" "$build" "$work" >/dev/null
rm -rf "$work/first"
mkdir "$work/first"
mv "$work/device" "$work/console.log" "$work/report.json" "$work/screens" "$work/first/"
# The second run: the demo's own command line, on the same SD image.
"$build/vantrel-sim" --state "$work/device" --sd "$work/sd.img" --until post-update --max-time 30min \
    --display none --log "$work/console.log" --report "$work/report.json" --screenshot-dir "$work/screens"
for f in device console.log report.json screens; do
    diff -r "$work/first/$f" "$work/$f"
done
echo "identical: state folder, report, console log and $(ls "$work/screens" | wc -l) screenshots"
