#!/usr/bin/env python3
"""A full update on a fresh simulated device, cut by a power loss at one point per run, with
the user's command for it (scripts/power-cut-sweep).

Makes a package (firmware image, a radio stack newer than the factory one, option bytes
with one correctable fix) on an SD image with the update pointer, and sweeps it: a cut
after every STEP-th flash operation of the whole update (the radio image staging and the
firmware write) and at times inside every boot (the switch to FUS, the stack delete, the
staging and the install, the option-byte apply, the firmware write). Every cut must end in
the post-update boot exactly as the uncut update does, and the uncut update must leave the
firmware in flash, the package's stack running and the option word fixed.

    power_cut_test.py BUILD_DIR WORK_DIR [--step N] [--jobs N] [--image ELF]
                      [--firmware-size BYTES] [--stack-size BYTES]

A small package (a few KiB of firmware and of stack) has few flash operations: cutting after
every one of them stays affordable where each run is slow (the microcontroller image).
"""
import argparse
import json
import os
import random
import shutil
import subprocess
import sys

STACK_VERSION = "1.24.0.0.3"

def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)


def make_package(build, work, firmware_size, stack_size):
    pkg = os.path.join(build, "tools", "vantrel-pkg", "vantrel-pkg")
    r = random.Random(20261221)
    firmware = bytes(r.getrandbits(8) for _ in range(firmware_size))
    with open(os.path.join(work, "firmware.bin"), "wb") as f:
        f.write(firmware)
    run(pkg, "dfu", "--out", f"{work}/firmware.dfu", f"{work}/firmware.bin@08000000")
    run(pkg, "radio", "--out", f"{work}/stack.bin", "--version", STACK_VERSION, "--size", str(stack_size))

    def image(pairs):
        return "".join(b.to_bytes(4, "little").hex() + c.to_bytes(4, "little").hex() for b, c in pairs)

    ref = [(0, 0)] * 16
    ref[2] = (0x10, 0xFFFFFFEF)
    mask = [(0, 0)] * 16
    mask[2] = (0xFFFFFFFF, 0xFFFFFFFF)
    run(pkg, "build", "--out", f"{work}/package", "--target", "7", "--info", "power cut test",
        "--firmware", f"{work}/firmware.dfu", "--radio", f"{work}/stack.bin", "--radio-type", "full",
        "--ob-reference", image(ref), "--ob-mask", image(mask), "--ob-write-mask", image(mask))
    run(pkg, "check", f"{work}/package")
    run(pkg, "sdimage", "--out", f"{work}/sd.img", "--size", "64M", "--package", f"{work}/package",
        "--name", "sample", "--pointer")
    return firmware


def check(out, firmware):
    """What is wrong with the uncut update's end state (empty: nothing)."""
    problems = []
    try:
        report = json.load(open(f"{out}/report.json"))
    except (OSError, ValueError) as e:
        return [f"no report: {e}"]
    if report["final_boot_mode"] != 4 or report.get("power_cuts", 0) != 0:
        problems.append(f"final boot mode {report['final_boot_mode']}, {report.get('power_cuts')} power cut(s)")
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


OPTION_PROGRAM_STEPS = 15  # the erase of the user option area, then its 14 double-words


def option_programming_cuts(answer):
    """The flash operations of the uncut run that are steps of an option-byte programming: the
    last ones of each boot that programs the option bytes (it does nothing else with the flash),
    or what is wrong with that boot."""
    cuts, first, problems = set(), 0, []
    for i, b in enumerate(answer["uncut"]["boots"]):
        end = first + b["flash_operations"]
        if b["option_programs"] and b["flash_operations"] != OPTION_PROGRAM_STEPS * b["option_programs"]:
            problems.append(f"boot {i} programs the option bytes {b['option_programs']} time(s) in "
                            f"{b['flash_operations']} flash operations, not {OPTION_PROGRAM_STEPS} each")
        cuts |= set(range(end - OPTION_PROGRAM_STEPS * b["option_programs"], end))
        first = end
    return cuts, problems


def check_answer(text, status, step):
    """What is wrong with the sweep's JSON answer: every STEP-th flash operation and the last
    tried once, the steps of the option-byte programming among them when STEP is 1, every
    point verified, the counts those of the points, the verdict the exit status's."""
    try:
        answer = json.loads(text)
    except ValueError as e:
        return [f"the sweep's answer is no JSON ({e}): {text[:200]}"]
    problems = []
    for p in answer["points"]:
        if p["verdict"] != "verified":
            problems.append(f"cut {p['kind']} {p['value']}: {p['verdict']}: {'; '.join(p['problems'])}\n"
                            f"    replay: {p['replay']}")
    inside_options, option_problems = option_programming_cuts(answer)
    problems += option_problems
    if not inside_options:
        problems.append("the uncut update programs no option bytes")
    total = answer["uncut"]["flash_operations"]
    cuts = sorted(p["value"] for p in answer["points"] if p["kind"] == "flash-ops")
    if cuts != sorted(set(range(0, total, step)) | {total - 1}):
        problems.append(f"flash-operation cuts {cuts[:5]}... are not every {step}th of {total} and the last")
    if step == 1 and not inside_options <= set(cuts):
        problems.append(f"the option programming's steps {sorted(inside_options - set(cuts))} were not cut")
    counts = {v: sum(1 for p in answer["points"] if p["verdict"] == v) for v in ("verified", "clean retry", "neither")}
    if counts != answer["counts"]:
        problems.append(f"counts {answer['counts']} are not the points' {counts}")
    if answer["verdict"] != ("fail" if status else "pass") or answer["exit_status"] != status:
        problems.append(f"verdict {answer['verdict']} with exit status {status}")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("work")
    parser.add_argument("--step", type=int, default=1, help="cut after every STEP-th flash operation")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--image", help="run the microcontroller image (ELF) on the emulated processor")
    # Whole rows, a double-word remainder and a part of a page by default.
    parser.add_argument("--firmware-size", type=int, default=256 * 1024 + 1000, help="bytes of firmware")
    parser.add_argument("--stack-size", type=int, default=129460, help="bytes of the radio stack image (a multiple of 4)")
    args = parser.parse_args()
    if args.image and not os.path.exists(args.image):
        print(f"skipped: no microcontroller image at {args.image} (build the mcu preset first)")
        return 77
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    firmware = make_package(args.build, args.work, args.firmware_size, args.stack_size)

    sweep_dir = os.path.join(args.work, "sweep")
    here = os.path.dirname(os.path.abspath(__file__))
    sweep = subprocess.run([sys.executable, os.path.join(here, "..", "..", "..", "scripts", "power-cut-sweep"),
                            "--build", args.build, "--step", str(args.step), "--jobs", str(args.jobs),
                            "--work", sweep_dir, *(["--image", args.image] if args.image else []),
                            "--json", f"{args.work}/sd.img"], stdout=subprocess.PIPE, text=True)
    uncut = os.path.join(sweep_dir, "uncut")
    problems = check(uncut, firmware)
    problems += check_answer(sweep.stdout, sweep.returncode, args.step)
    for p in problems:
        print(f"the uncut update: {p}")
    return 1 if sweep.returncode != 0 or problems else 0


if __name__ == "__main__":
    sys.exit(main())
