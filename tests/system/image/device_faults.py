#!/usr/bin/env python3
"""Faults of the device's clocks and its reset flags, on the host build or on the microcontroller image: each ends
as a real device would, with the same outcome and exit status on both builds.

    device_faults.py BUILD_DIR WORK_DIR [--image ELF]

Without --image the host build runs; with it the image runs on the emulated processor (exit
status 77, a skip, when the ELF is missing).
"""
import argparse
import json
import os
import shutil
import subprocess
import sys


def run_sim(sim, image, work, args):
    report = os.path.join(work, "report.json")
    state = os.path.join(work, "state")
    shutil.rmtree(state, ignore_errors=True)
    command = [sim, "--state", state, "--display", "none", "--quiet", "--report", report] + args
    if image:
        command += ["--image", image]
    p = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
    with open(report) as f:
        return p.returncode, p.stdout.decode("latin-1"), json.load(f)


def hse_dead(status, console, report):
    # The wait for the crystal gives up: the crash report halts the device (it waits for
    # interrupts with interrupts off, which the emulated processor takes for the halt).
    yield status == 3, f"exit status {status}, not 3 (crash)"
    yield report["outcome"] == "crash", f"outcome {report['outcome']}"
    yield report["crash_message"] == "HSE failed to start", f"crash message {report['crash_message']!r}"
    yield report["virtual_time_s"] < 0.5, f"the halt came after {report['virtual_time_s']} s"


def hse_css(status, console, report):
    # The crystal stops 1 s into the first boot: the NMI resets the device, and the next boot
    # says why (the handler's own line is dropped: it runs in an interrupt).
    yield status == 0, f"exit status {status}"
    boots = report["boots"]
    yield len(boots) >= 2, f"{len(boots)} boot(s)"
    if boots:
        yield abs(boots[0].get("reset_at_s", 0) - 1.0) < 0.01, f"first reset at {boots[0].get('reset_at_s')} s"
    yield console.count("Last boot reset: HSE CSS fired") == 1, "the second boot does not log the reason once"
    # The first boot starts cold (brown-out and pin flags), removes them once read, and the
    # NMI's software reset leaves its own and the pin's for the second.
    flags = [b.get("reset_flags") for b in boots[:2]]
    yield flags == ["0x0c000000", "0x14000000"], f"reset flags {flags}"
    yield console.find("Last boot reset") > console.find("Boot mode"), "the reason is not in the boot after the reset"


CASES = [
    ("hse-dead", ["--hse-fault", "dead", "--until", "reset", "--max-time", "5s"], hse_dead),
    ("hse-css", ["--hse-fault", "css", "--until", "3s"], hse_css),
]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("build")
    ap.add_argument("work")
    ap.add_argument("--image")
    a = ap.parse_args()
    if a.image and not os.path.exists(a.image):
        print(f"no image at {a.image}: skipped")
        return 77
    sim = os.path.join(a.build, "vantrel-sim")
    failures = 0
    for name, args, judge in CASES:
        work = os.path.join(a.work, name)
        os.makedirs(work, exist_ok=True)
        status, console, report = run_sim(sim, a.image, work, args)
        problems = [why for ok, why in judge(status, console, report) if not ok]
        print(f"{name}: {'ok' if not problems else 'FAILED: ' + '; '.join(problems)}")
        failures += bool(problems)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
