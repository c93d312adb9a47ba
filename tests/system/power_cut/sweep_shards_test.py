#!/usr/bin/env python3
"""A power-cut sweep spread over CI jobs: the answers of 4 shards, merged, are the answer of
one unsharded run (verdict, counts and every point), in JSON and in words; merging an
incomplete set of shards is refused; an update that fails without any cut is said to with the
device's own failure text.

    sweep_shards_test.py BUILD_DIR WORK_DIR
"""
import json
import os
import shutil
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
from power_cut_test import make_package  # noqa: E402

SWEEP = os.path.join(here, "..", "..", "..", "scripts", "power-cut-sweep")


def sweep(build, *args):
    return subprocess.run([sys.executable, SWEEP, "--build", build, *args], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True)


def main():
    build, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    make_package(build, work, 8 * 1024, 6000)
    card = os.path.join(work, "sd.img")
    settings = ["--step", "4", "--times", "1"]
    failures = []

    one = sweep(build, *settings, "--json", card)
    words = sweep(build, *settings, card)
    shards = []
    for k in range(1, 5):
        part = sweep(build, *settings, "--shard", f"{k}/4", "--json", card)
        if part.returncode != 0:
            failures.append(f"shard {k}/4 exits {part.returncode}: {part.stderr}")
        name = os.path.join(work, f"shard-{k}.json")
        with open(name, "w") as f:
            f.write(part.stdout)
        shards.append(name)
    merged = sweep(build, "--merge", *shards, "--json")
    merged_words = sweep(build, "--merge", *shards)
    answer, merged_answer = json.loads(one.stdout), json.loads(merged.stdout)
    if answer != merged_answer:
        failures.append(f"merged shards differ from one run:\n  one:    {answer}\n  merged: {merged_answer}")
    if merged_words.stdout != words.stdout or merged_words.returncode != words.returncode:
        failures.append(f"merged words differ:\n{words.stdout}\n---\n{merged_words.stdout}")
    if answer["verdict"] != "pass" or len(answer["points"]) < 8:
        failures.append(f"the sweep itself: {answer['verdict']} over {len(answer['points'])} points")
    parts = [len(json.load(open(s))["points"]) for s in shards]
    if sum(parts) != len(answer["points"]) or max(parts) - min(parts) > 1:
        failures.append(f"the shards hold {parts} points of {len(answer['points'])}")

    for given, says in ((shards[:3], "not shards 1/N to N/N"), (shards + shards[:1], "not shards 1/N to N/N")):
        refused = sweep(build, "--merge", *given)
        if refused.returncode != 2 or says not in refused.stderr:
            failures.append(f"merge of {len(given)} shards: exit {refused.returncode}: {refused.stderr}")

    # A package the device refuses before any cut.
    pkg = os.path.join(build, "tools", "vantrel-pkg", "vantrel-pkg")
    subprocess.run([pkg, "build", "--force", "--out", f"{work}/other", "--target", "3", "--info", "other board",
                    "--firmware", f"{work}/firmware.dfu"], check=True, stderr=subprocess.DEVNULL)
    broken = sweep(build, "--json", f"{work}/other")
    text = sweep(build, f"{work}/other")
    if broken.returncode != 1 or '"HW Target mismatch" #[1-50]' not in json.loads(broken.stdout)["uncut"]["problems"][0]:
        failures.append(f"uncut failure: exit {broken.returncode}: {broken.stdout}")
    if 'the device fails in boot 1: "HW Target mismatch" #[1-50]' not in text.stdout:
        failures.append(f"uncut failure in words: {text.stdout}")

    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
