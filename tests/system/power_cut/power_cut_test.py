#!/usr/bin/env python3
"""A full update on a fresh simulated device, cut by a power loss at one point per run.

Makes a package (firmware image, a radio stack newer than the factory one, option bytes
with one correctable fix) on an SD image with the update pointer, runs it once without a
cut to learn the number of flash operations and the boots, then once per cut point:
  - after every STEP-th flash operation of the whole update (erases, fast rows,
    double-words: the radio image staging and the firmware write), and the last one;
  - at times inside every boot of the uncut run (the switch to FUS, the stack delete,
    the staging and the install, the option-byte apply, the firmware write).
Every run must end in the post-update boot with the firmware in flash, the package's
stack running and the option word fixed.

    power_cut_test.py BUILD_DIR WORK_DIR [--step N] [--jobs N]
"""
import argparse
import concurrent.futures
import json
import os
import random
import shutil
import subprocess
import sys

STACK_VERSION = "1.18.0.2.1"
# Times inside each boot of the uncut run, as fractions of the boot.
BOOT_FRACTIONS = (0.25, 0.5, 0.75, 0.95)


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)


def make_package(build, work):
    pkg = os.path.join(build, "tools", "vantrel-pkg", "vantrel-pkg")
    r = random.Random(20261221)
    firmware = bytes(r.getrandbits(8) for _ in range(256 * 1024 + 1000))
    with open(os.path.join(work, "firmware.bin"), "wb") as f:
        f.write(firmware)
    run(pkg, "dfu", "--out", f"{work}/firmware.dfu", f"{work}/firmware.bin@08000000")
    run(pkg, "radio", "--out", f"{work}/stack.bin", "--version", STACK_VERSION, "--type", "1", "--size", "180000")

    def image(pairs):
        return "".join(b.to_bytes(4, "little").hex() + c.to_bytes(4, "little").hex() for b, c in pairs)

    ref = [(0, 0)] * 16
    ref[2] = (0x10, 0xFFFFFFEF)
    mask = [(0, 0)] * 16
    mask[2] = (0xFFFFFFFF, 0xFFFFFFFF)
    run(pkg, "build", "--out", f"{work}/package", "--target", "7", "--info", "power cut test",
        "--firmware", f"{work}/firmware.dfu", "--radio", f"{work}/stack.bin",
        "--radio-version", f"{STACK_VERSION}:1", "--radio-address", "08080000",
        "--ob-reference", image(ref), "--ob-mask", image(mask), "--ob-write-mask", image(mask))
    run(pkg, "check", f"{work}/package")
    run(pkg, "sdimage", "--out", f"{work}/sd.img", "--size", "64M", "--package", f"{work}/package",
        "--name", "sample", "--pointer")
    return firmware


IMAGE = []  # ["--image", ELF]: the runs use the microcontroller image


def simulate(build, work, name, extra):
    out = os.path.join(work, name)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    status = subprocess.run(
        [os.path.join(build, "vantrel-sim"), "--state", f"{out}/device", "--sd", f"{work}/sd.img",
         "--until", "post-update", "--max-time", "30min", "--display", "none", "--quiet",
         "--log", f"{out}/console.log", "--report", f"{out}/report.json", *IMAGE, *extra],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return out, status


def check(out, status, firmware, expect_cut):
    """What is wrong with the run's end state (empty: nothing)."""
    problems = []
    if status.returncode != 0:
        problems.append(f"exit status {status.returncode}: {status.stderr.strip()}")
    try:
        report = json.load(open(f"{out}/report.json"))
    except (OSError, ValueError) as e:
        return problems + [f"no report: {e}"]
    if report["final_boot_mode"] != 4:
        problems.append(f"final boot mode {report['final_boot_mode']}, not 4 (post-update)")
    cuts = report.get("power_cuts", 0)
    if cuts != (1 if expect_cut else 0):
        problems.append(f"{cuts} power cut(s) happened")
    flash = open(f"{out}/device/flash.bin", "rb").read()
    if flash[:len(firmware)] != firmware:
        first = next(i for i in range(len(firmware)) if flash[i] != firmware[i])
        problems.append(f"flash differs from the image from 0x{0x08000000 + first:08X}")
    radio = json.load(open(f"{out}/device/radio.json"))
    if radio.get("mode") != "wireless-stack" or radio.get("stack_version") != STACK_VERSION or \
            radio.get("stack_type") != "full":
        problems.append(f"radio core: {radio}")
    ob = open(f"{out}/device/option_bytes.bin", "rb").read()
    if int.from_bytes(ob[16:20], "little") != 0x10:
        problems.append(f"option word 2 is 0x{int.from_bytes(ob[16:20], 'little'):08X}")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("work")
    parser.add_argument("--step", type=int, default=2, help="cut after every STEP-th flash operation")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--image", help="run the microcontroller image (ELF) on the emulated processor")
    args = parser.parse_args()
    if args.image:
        if not os.path.exists(args.image):
            print(f"skipped: no microcontroller image at {args.image} (build the mcu preset first)")
            return 77
        IMAGE[:] = ["--image", args.image]
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    firmware = make_package(args.build, args.work)

    out, status = simulate(args.build, args.work, "uncut", [])
    problems = check(out, status, firmware, expect_cut=False)
    if problems:
        print("the update without a power cut fails: " + "; ".join(problems))
        return 1
    report = json.load(open(f"{out}/report.json"))
    ops = report["flash_operations"]
    total = ops["erases"] + ops["fast_rows"] + ops["double_words"]

    points = [("flash-ops", n) for n in sorted(set(range(0, total, args.step)) | {total - 1})]
    for boot in report["boots"]:
        for fraction in BOOT_FRACTIONS:
            ms = round((boot["start_s"] + boot["duration_s"] * fraction) * 1000)
            points.append(("time", ms))

    def attempt(point):
        kind, value = point
        name = f"cut-{kind}-{value}"
        if kind == "flash-ops":
            extra = ["--power-cut-after-flash-ops", str(value)]
        else:
            script = os.path.join(args.work, name + ".script")
            with open(script, "w") as f:
                f.write(f"# one power loss\n{value}ms power-cut\n")
            extra = ["--script", script]
        out, status = simulate(args.build, args.work, name, extra)
        problems = check(out, status, firmware, expect_cut=True)
        if not problems:
            shutil.rmtree(out, ignore_errors=True)
        return point, problems

    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        results = list(pool.map(attempt, points))

    failed = [(p, pr) for p, pr in results if pr]
    flash_points = sum(1 for (k, _), _ in results if k == "flash-ops")
    time_points = len(results) - flash_points
    boots = ", ".join(f"{b['start_s']:.3f}-{b['start_s'] + b['duration_s']:.3f} s ({b.get('reset_cause')})"
                      for b in report["boots"])
    print(f"uncut update: {total} flash operations ({ops['erases']} erases, {ops['fast_rows']} fast rows, "
          f"{ops['double_words']} double-words), boots {boots}")
    print(f"cut points tried: {len(results)} ({flash_points} after every N-th flash operation, N = {args.step}, and after the last, "
          f"{time_points} at times inside the boots: "
          f"{', '.join(str(v) + 'ms' for (k, v), _ in results if k == 'time')})")
    for (kind, value), problems in failed:
        print(f"FAILED {kind} {value}: {'; '.join(problems)} (kept in {args.work}/cut-{kind}-{value})")
    print(f"result: {len(results) - len(failed)} of {len(results)} ended in the post-update boot with the image "
          f"in flash, stack {STACK_VERSION} running and the option bytes fixed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
