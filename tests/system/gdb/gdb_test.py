#!/usr/bin/env python3
"""gdb-multiarch debugs the microcontroller image on the simulated device (vantrel-sim --gdb).

A small full update runs once without a debugger and once under GDB in batch mode: GDB sees
the device's resets as SIGPWR stops at the reset handler, breaks in the update worker as it
writes the radio stack's first page, reads its arguments, steps an instruction, watches the
worker's progress being written, asks the simulator for its virtual time and boot, and
continues to the end of the run at the reset into the post-update boot. An interrupt (what
Ctrl-C sends) stops a second debugged run; each of the two must end exactly as the
undebugged one: the same report, console and device state. In a third, GDB makes the worker
crash and finds the processor stopped at the crash report's halt; in a fourth, GDB kills the
run, which ends with the simulator's status for that.

    gdb_test.py BUILD_DIR WORK_DIR IMAGE_ELF      (exit 77: no gdb-multiarch or no image)
"""
import json
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "power_cut"))
import power_cut_test  # noqa: E402  (the small package of the power-cut sweeps)

LISTENING = re.compile(r"GDB: listening on 127\.0\.0\.1:(\d+)")

# A GDB session and what its output must show, in order.
UPDATE_SESSION = [
    ("monitor boot", r"boot 1 of the run\n"),
    ("break update_task_flash_program_page", r"Breakpoint 1 at 0x[0-9a-f]+"),
    ("continue", r"Program received signal SIGPWR, Power fail/restart\.\nReset_Handler \(\)"),
    ("monitor boot", r"boot 2 of the run, after a reset \(radio core\)\n"),
    # The new part's FUS answers its first query with 0xFF: one restart to ask again.
    ("continue", r"vantrel-sim: boot 3 starts after a reset \(software\)\n\nProgram received signal SIGPWR"),
    ("continue", r"vantrel-sim: boot 4 starts after a reset \(radio core\)\n\nProgram received signal SIGPWR"),
    # The stack's first page goes where FUS finds it: 6000 bytes in 2 pages and 4 for its data
    # below FUS at page 0xF4, from page 238 (0x080EE000); 4096 bytes of it.
    ("continue", r"Breakpoint 1(\.\d+)?, update_task_flash_program_page \(update_block_len=4096, "
                 r"update_block=0x[0-9a-f]+ [^)]*i_page=238 '\\356'\)"),
    ("print i_page", r"\$1 = 238 '\\356'"),
    ("print/x $pc", r"\$2 = (0x[0-9a-f]+)"),
    ("stepi", r""),
    ("print/x $pc", r"\$3 = (0x[0-9a-f]+)"),
    ("up", r"update_task_write_stack \(update_task=0x[0-9a-f]+\)"),
    ("watch -l update_task->state.stage_progress", r"Hardware watchpoint 2: -location update_task->state\.stage_progress"),
    ("delete 1", r""),
    # 4096 of the stack's 6000 bytes written.
    ("continue", r"Hardware watchpoint 2: -location update_task->state\.stage_progress\n\nOld value = 0 '\\000'\n"
                 r"New value = 68 'D'\n(0x[0-9a-f]+ in )?update_task_set_progress \("),
    ("delete", r""),
    ("monitor time", r"virtual time: [0-9.]+ s into boot 4, [0-9.]+ s into the run \(\d+ instructions in this boot\)"),
    ("monitor stop-at-reset off", r"stops at its reset handler: off"),
    ("continue", r"\[Inferior 1 \(Remote target\) exited normally\]"),
]

# Ctrl-C while the device runs: the posted interrupt runs once GDB waits for the target.
INTERRUPT_SESSION = [
    ("monitor stop-at-reset off", r"off"),
    ("python gdb.post_event(lambda: gdb.execute('interrupt'))", r""),
    ("continue", r"Program received signal SIGINT, Interrupt\."),
    ("info registers pc", r"pc +0x[0-9a-f]+"),
    ("continue", r"\[Inferior 1 \(Remote target\) exited normally\]"),
]

# A crash GDB brings about (the crash handler called from the worker): GDB stops at the halt
# with the crash report's frames, then hears of the end (exit status 3).
CRASH_SESSION = [
    ("monitor stop-at-reset off", r"off"),
    ("break update_task_flash_program_page", r"Breakpoint 1"),
    ("continue", r"Breakpoint 1"),
    ("delete", r""),
    ("set var $r0 = 0", r""),
    ("set var $pc = __tovi_crash_implementation", r""),
    ("continue", r"vantrel-sim: the device stopped: the processor halted[^\n]*\n\nProgram received signal SIGABRT"),
    ("bt", r"ll_cortex_halt .*crash_report "),
    ("continue", r"\[Inferior 1 \(Remote target\) exited with code 03\]"),
]

# GDB's kill ends the run with the simulator's own status for it (10), not as an interrupt.
KILL_SESSION = [
    ("monitor stop-at-reset off", r"off"),
    ("break update_task_flash_program_page", r"Breakpoint 1"),
    ("continue", r"Breakpoint 1"),
    ("kill", r"\[Inferior 1 \(Remote target\) killed\]"),
]

def sim_args(build, sd_image, image, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    return [os.path.join(build, "vantrel-sim"), "--image", image, "--state", os.path.join(work, "device"),
            "--sd", sd_image, "--until", "post-update", "--display", "none", "--quiet",
            "--log", os.path.join(work, "console.log"), "--report", os.path.join(work, "report.json")]


def outcome(work):
    """The run's report (without the folder it names), console and device state."""
    report = json.load(open(os.path.join(work, "report.json")))
    report.pop("state_dir", None)
    files = {}
    for name in ("console.log",) + tuple(os.path.join("device", n) for n in
                                         ("flash.bin", "option_bytes.bin", "rtc.bin", "radio.json")):
        with open(os.path.join(work, name), "rb") as f:
            files[name] = f.read()
    return report, files


def debugged_run(build, sd_image, image, work, session):
    """Runs the update under GDB; returns GDB's output, the simulator's status and stderr."""
    sim = subprocess.Popen(sim_args(build, sd_image, image, work) + ["--gdb", "0"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True)
    lines = []
    port = None
    for line in sim.stderr:
        lines.append(line)
        m = LISTENING.search(line)
        if m:
            port = m.group(1)
            break
    if port is None:
        sim.wait()
        return None, sim.returncode, "".join(lines)
    args = ["gdb-multiarch", "-nx", "-batch", "-ex", "set pagination off", "-ex", "set confirm off", image,
            "-ex", f"target remote 127.0.0.1:{port}"]
    for command, _ in session:
        args += ["-ex", "echo \\n>>> " + command.replace("\\", "\\\\") + "\\n", "-ex", command]
    gdb = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=300)
    rest = sim.stderr.read()
    sim.wait()
    return gdb.stdout, sim.returncode, "".join(lines) + rest


def check_session(output, session):
    """What the output lacks, command by command; and the groups each command's pattern caught."""
    failures, caught = [], []
    parts = output.split("\n>>> ")[1:]
    if len(parts) != len(session):
        return [f"GDB ran {len(parts)} of the {len(session)} commands:\n{output}"], caught
    for (command, pattern), part in zip(session, parts):
        text = part.split("\n", 1)[1] if "\n" in part else ""
        m = re.search(pattern, text, re.S)
        if not m:
            failures.append(f"'{command}' printed:\n{text}\n  which does not match: {pattern}")
        caught.append(m.groups() if m else ())
    return failures, caught


def main():
    build, work, image = sys.argv[1:4]
    if not shutil.which("gdb-multiarch"):
        print("skipped: gdb-multiarch is not installed (scripts/setup-deps installs it)")
        return 77
    if not os.path.exists(image):
        print(f"skipped: no microcontroller image at {image} (build the mcu preset first)")
        return 77
    package = os.path.join(work, "package")
    shutil.rmtree(package, ignore_errors=True)
    os.makedirs(package)
    power_cut_test.make_package(build, package, 8200, 6000)
    sd_image = os.path.join(package, "sd.img")

    plain = os.path.join(work, "plain")
    done = subprocess.run(sim_args(build, sd_image, image, plain), stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if done.returncode != 0:
        print(done.stdout.decode(errors="replace"))
        print(f"FAIL: the undebugged run ended with status {done.returncode}")
        return 1
    expected = outcome(plain)
    if expected[0]["final_boot_mode"] != 4:
        print(f"FAIL: the undebugged run ends in boot mode {expected[0]['final_boot_mode']}, not the post-update boot")
        return 1

    failures = []
    for name, session, status_wanted in (("update", UPDATE_SESSION, 0), ("interrupt", INTERRUPT_SESSION, 0),
                                         ("crash", CRASH_SESSION, 3), ("kill", KILL_SESSION, 10)):
        run = os.path.join(work, name)
        output, status, stderr = debugged_run(build, sd_image, image, run, session)
        print(f"--- GDB session '{name}':\n{output}\n--- vantrel-sim:\n{stderr}")
        if output is None:
            failures.append(f"{name}: vantrel-sim never listened (status {status})")
            continue
        found, caught = check_session(output, session)
        failures += [f"{name}: {f}" for f in found]
        if name == "update" and not found:
            before, after = caught[8][0], caught[10][0]
            if int(after, 16) == int(before, 16):
                failures.append(f"update: stepi left the pc at {before}")
        if status != status_wanted:
            failures.append(f"{name}: the debugged run ended with status {status}, not {status_wanted}")
            continue
        if name == "kill":
            report = json.load(open(os.path.join(run, "report.json")))
            if (report["outcome"], report["boots"][-1]["end"]) != ("killed", "killed"):
                failures.append(f"kill: the report says {report['outcome']}, its last boot {report['boots'][-1]['end']}")
        if status_wanted != 0:
            continue
        got = outcome(run)
        if got[0] != expected[0]:
            failures.append(f"{name}: the report differs from the undebugged run's:\n  {got[0]}\n  {expected[0]}")
        for file in expected[1]:
            if got[1][file] != expected[1][file]:
                failures.append(f"{name}: {file} differs from the undebugged run's")
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
