#!/usr/bin/env python3
"""The demo update on the host build and on the microcontroller image, side by side.

Both runs must end alike: the same console lines apart from their tick timestamps, the same
sequence of boots and how each ended, and the same device state afterwards (flash, option
bytes, RTC backup registers, the radio core). A difference is a bug in one of them. Prints
each run's modelled seconds per wall second.

What differs by nature is left out: the build's own identity in the banner (commit and build
date), RTC backup register 2 (the address of the running image's version record, a place in
each build's own memory), and how often a line that repeats is logged in a row (a status
polled at a fixed interval: the image's code takes time, so a wait may end a poll earlier),
and the start of a line a reset cut off (the image sends its console byte by byte in virtual
time; the host build's code runs in zero time, so its lines are whole when a reset comes).

    image_vs_host.py BUILD_DIR WORK_DIR IMAGE_ELF      (exit 77: no image to run)
"""
import json
import os
import re
import shutil
import subprocess
import sys
import time

TICK = re.compile(rb"^\d+ ")
LINE_START = re.compile(rb"\d+ \x1b\[")
BUILD_IDENTITY = (b"\tGit Commit:", b"\tBuild date:")
VERSION_RECORD_REGISTER = 2


def run_sim(build, sd_image, work, image=None):
    """One run of the simulator to the post-update boot from a fresh device; returns its status,
    output and wall time."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    args = [os.path.join(build, "vantrel-sim"), "--state", os.path.join(work, "device"), "--sd", sd_image,
            "--until", "post-update", "--max-time", "30min", "--display", "none", "--quiet",
            "--log", os.path.join(work, "console.log"), "--log-colour", "--report", os.path.join(work, "report.json")]
    if image:
        args += ["--image", image]
    start = time.monotonic()
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    wall = time.monotonic() - start
    return done.returncode, done.stdout.decode(errors="replace"), wall


def console_lines(work):
    with open(os.path.join(work, "console.log"), "rb") as f:
        lines = []
        for line in f.read().split(b"\n"):
            starts = list(LINE_START.finditer(line))
            if starts and starts[-1].start() > 0:
                line = line[starts[-1].start():]  # the line before it was cut off by a reset
            lines.append(TICK.sub(b"", line.rstrip(b"\r\n")))
    kept = []
    for line in lines:
        if line.startswith(BUILD_IDENTITY) or (kept and kept[-1] == line):
            continue
        kept.append(line)
    return kept


def stages(work):
    report = json.load(open(os.path.join(work, "report.json")))
    return [(b["end"], b.get("reset_cause")) for b in report["boots"]], report


def state(work):
    files = {}
    for name in ("flash.bin", "option_bytes.bin", "rtc.bin", "radio.json"):
        with open(os.path.join(work, "device", name), "rb") as f:
            files[name] = f.read()
    rtc = bytearray(files["rtc.bin"])
    rtc[4 * VERSION_RECORD_REGISTER:4 * VERSION_RECORD_REGISTER + 4] = bytes(4)
    files["rtc.bin"] = bytes(rtc)
    return files


def main():
    build, work, image = sys.argv[1:4]
    if not os.path.exists(image):
        print(f"skipped: no microcontroller image at {image} (build the mcu preset first)")
        return 77
    # The demo makes the package and checks the host build's update; both timed runs start
    # from its SD card on a fresh device.
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts", "demo-update")
    demo = subprocess.run(["bash", script, build, os.path.join(work, "demo")], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT)
    print(demo.stdout.decode(errors="replace"))
    if demo.returncode != 0:
        print("FAIL: the host build's demo update failed")
        return 1
    sd_image = os.path.join(work, "demo", "sd.img")
    host_work, image_work = os.path.join(work, "host"), os.path.join(work, "image")
    host_status, host_out, host_wall = run_sim(build, sd_image, host_work)
    image_status, image_out, image_wall = run_sim(build, sd_image, image_work, image)
    print("image run:\n" + image_out)
    failures = []
    if host_status != 0:
        failures.append("the host build's run failed:\n" + host_out)
    if image_status != 0:
        failures.append(f"the image's run ended with status {image_status}")
    if not failures:
        host_lines, image_lines = console_lines(host_work), console_lines(image_work)
        if host_lines != image_lines:
            for i, (a, b) in enumerate(zip(host_lines, image_lines)):
                if a != b:
                    failures.append(f"console line {i + 1} differs:\n  host:  {a!r}\n  image: {b!r}")
                    break
            else:
                failures.append(f"console: {len(host_lines)} lines on the host build, {len(image_lines)} on the image")
        host_stages, host_report = stages(host_work)
        image_stages, image_report = stages(image_work)
        if host_stages != image_stages:
            failures.append(f"boots differ:\n  host:  {host_stages}\n  image: {image_stages}")
        host_state, image_state = state(host_work), state(image_work)
        for name in host_state:
            if host_state[name] != image_state[name]:
                failures.append(f"{name} differs after the update")
        for label, report, wall in (("host build", host_report, host_wall), ("image", image_report, image_wall)):
            modelled = report["virtual_time_s"]
            print(f"{label}: {modelled:.3f} s modelled in {wall:.2f} s wall: {modelled / wall:.1f} modelled s per wall s")
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
