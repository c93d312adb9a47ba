#!/usr/bin/env python3
"""The demo update once more with --trace: the timeline is one valid trace-event JSON array
that Perfetto and chrome://tracing read, it holds every kind of event the simulator
records, recording it leaves the run as it was (console and report), and the console's
time stamps keep pace with the modelled time in every boot.
With --image the device runs the microcontroller image on the emulated processor; its
timeline must then hold the same tracks (tasks, interrupts, devices, counters) as the host
build's on the same card.

    trace_check.py BUILD_DIR WORK_DIR [--image ELF]
"""
import collections
import json
import os
import re
import shutil
import subprocess
import sys


def traced_run(build, card, out, image_args):
    """The update from `card` on a fresh device with --trace into OUT/run.json."""
    os.makedirs(out)
    subprocess.run([os.path.join(build, "vantrel-sim"), "--state", f"{out}/device", "--sd", card,
                    "--until", "post-update", "--max-time", "30min", "--display", "none", "--quiet",
                    "--log", f"{out}/console.log", "--report", f"{out}/report.json",
                    "--screenshot-dir", f"{out}/screens", "--trace", f"{out}/run.json", *image_args], check=True)
    return os.path.join(out, "run.json")


def track_names(events):
    """The names of the tracks and counters of a timeline."""
    names = {e["args"]["name"] for e in events if e.get("ph") == "M" and e["name"] == "thread_name"}
    return names | {"counter " + e["name"] for e in events if e.get("ph") == "C"}


def main():
    build, work = sys.argv[1], sys.argv[2]
    image = sys.argv[4] if len(sys.argv) > 4 and sys.argv[3] == "--image" else None
    if image and not os.path.exists(image):
        print(f"skipped: no microcontroller image at {image} (build the mcu preset first)")
        return 77
    image_args = ["--image", image] if image else []
    here = os.path.dirname(os.path.abspath(__file__))
    source = os.path.normpath(os.path.join(here, "..", "..", ".."))
    shutil.rmtree(work, ignore_errors=True)
    demo = os.path.join(work, "demo")
    subprocess.run([os.path.join(source, "scripts", "demo-update"), build, demo, *image_args], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    traced = os.path.join(work, "traced")
    trace_path = traced_run(build, f"{demo}/sd.img", traced, image_args)
    problems = []

    # Recording changes nothing the run shows.
    if open(f"{demo}/console.log", "rb").read() != open(f"{traced}/console.log", "rb").read():
        problems.append("the console differs from the run without --trace")
    def strip(path, root):
        # Stack figures are measured on the host's stacks, where recording adds its own calls.
        report = json.loads(open(path).read().replace(root, "WORK"))
        report.pop("stacks", None)
        for boot in report["boots"]:
            boot.pop("stacks", None)
        return report
    if strip(f"{demo}/report.json", demo) != strip(f"{traced}/report.json", traced):
        problems.append("the report differs from the run without --trace")

    events = json.load(open(trace_path))
    if not isinstance(events, list):
        problems.append("the trace is not a JSON array")
        events = []
    tracks = {}
    boots = set()
    for e in events:
        for field in ("name", "ph", "pid"):
            if field not in e:
                problems.append(f"event without {field}: {e}")
        if e.get("ph") == "M":
            if e["name"] == "thread_name":
                tracks[(e["pid"], e["tid"])] = e["args"]["name"]
            if e["name"] == "process_name" and e["pid"] > 0:
                boots.add(e["pid"])
            continue
        if not isinstance(e.get("ts"), (int, float)) or e["ts"] < 0:
            problems.append(f"event without a time: {e}")
        if e["ph"] == "X" and not (isinstance(e.get("dur"), (int, float)) and e["dur"] >= 0):
            problems.append(f"slice without a duration: {e}")
        if e["ph"] not in ("X", "i", "C"):
            problems.append(f"unexpected phase: {e}")

    def on(track, name=None, arg=None):
        return [e for e in events if e["ph"] in ("X", "i") and tracks.get((e["pid"], e.get("tid"))) == track
                and (name is None or e["name"] == name or e["name"].startswith(name))
                and (arg is None or arg in e.get("args", {}))]

    def counter(name):
        return [e for e in events if e["ph"] == "C" and e["name"] == name]

    report = json.load(open(f"{traced}/report.json"))
    if len(boots) != report["boot_count"]:
        problems.append(f"{len(boots)} boots in the trace, {report['boot_count']} in the report")
    expected = {
        "a task running": on("task UpdateWorker", "running"),
        "a task waiting, and for what": on("task StorageSrv", "waits for "),
        "interrupts": on("interrupts", "SysTick"),
        "flash erases with addresses": on("flash", "erase", "address"),
        "flash rows with addresses": on("flash", "row", "address"),
        "flash option programming": on("flash", "option program", "address"),
        "SD commands": on("sd card", "CMD17", "argument"),
        "SD block reads": on("sd card", "block read", "block"),
        "display frames": on("display", "frame"),
        "I2C transfers": on("i2c", None, "address"),
        # The demo's card is in from the start, so the LED driver shows only the backlight.
        "LED driver levels": counter("LED red") + counter("LED green") + counter("LED blue") + counter("backlight"),
        "updater stages": counter("updater stage"),
        "updater stages by name": on("updater", "stage 10: Writing flash"),
        "flash addresses in hex": [e for e in on("flash", "erase", "address") if e["args"]["address"] == "0x08000000"],
        "updater progress": counter("updater progress"),
        "console lines": [e for e in on("console") if "Startup complete" in e["name"]],
        "boots and their resets": on("boots", "reset (radio core)") and on("boots", "reset (software)"),
        "the radio stack holding flash requests back": on("radio core", "holds CPU1's flash requests"),
    }
    for what, found in expected.items():
        if not found:
            problems.append(f"no {what} in the trace")

    # The console's time stamps are the kernel's ticks: they keep pace with the modelled time
    # through each boot, the firmware write's erases too (each holds the tick off for 22 ms).
    # A line's newline leaves the serial port a few ms after its stamp, when it was written.
    starts = {e["pid"]: e["ts"] for e in events if e["ph"] == "i" and re.fullmatch(r"boot \d+", e["name"])}
    lags = collections.defaultdict(list)
    for e in on("console"):
        stamp = re.match(r"(\d+) \[", e["name"])
        if stamp and e["pid"] in starts:
            lags[e["pid"]].append((e["ts"] - starts[e["pid"]]) / 1000 - int(stamp.group(1)))
    for pid, lag in sorted(lags.items()):
        if max(lag) - min(lag) > 10:
            problems.append(f"boot {pid}: the console's time stamps drift {max(lag) - min(lag):.1f} ms from the modelled time")
    flash_ops = report["flash_operations"]
    counted = {k: len(on("flash", n)) for k, n in (("erases", "erase"), ("fast_rows", "row"),
                                                   ("double_words", "double-word"), ("option_programs", "option program"))}
    for key, n in counted.items():
        if n != flash_ops[key]:
            problems.append(f"{n} flash {key} in the trace, {flash_ops[key]} in the report")
    if len(on("sd card", "block read")) != report["sd_blocks_read"]:
        problems.append(f"{len(on('sd card', 'block read'))} block reads in the trace, {report['sd_blocks_read']} in the report")

    # The flash driver waits out each hold of the running stack: no erase starts inside one.
    for hold in on("radio core", "holds CPU1's flash requests"):
        for erase in on("flash", "erase"):
            if erase["pid"] == hold["pid"] and hold["ts"] <= erase["ts"] < hold["ts"] + hold["dur"]:
                problems.append(f"an erase at {erase['ts']} us inside the radio stack's hold from {hold['ts']} us")

    if image:
        host = track_names(json.load(open(traced_run(build, f"{demo}/sd.img", os.path.join(work, "host"), []))))
        mine = track_names(events)
        for name in sorted(host - mine):
            problems.append(f"the host build's timeline has {name}, the image's has not")
        for name in sorted(mine - host):
            problems.append(f"the image's timeline has {name}, the host build's has not")

    for p in problems[:20]:
        print(p)
    print(f"trace: {len(events)} events, {len(tracks)} tracks over {len(boots)} boots; "
          f"{'OK' if not problems else str(len(problems)) + ' problem(s)'}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
