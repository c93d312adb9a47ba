#!/usr/bin/env python3
"""The registers the microcontroller image reads before it writes them, in the first boot of a
fresh device on the emulated board: each must read as the chip's register description gives its
reset value, apart from the reviewed fields below that the hardware changes by itself. A model
that starts elsewhere than the chip (or a description that differs from the model) fails here.
Exit status 77 (a skip) when the ELF is missing.
   first_reads.py VANTREL_SIM WORK_DIR ELF"""
import fnmatch, os, subprocess, sys

# (block, register, the bits that may differ from the reset value, why); names may be patterns.
LIVE = [
    ("RCC", "CR", 0x00000002, "MSIRDY: the MSI is ready a few cycles after the reset"),
    ("RCC", "BDCR", 0x0000833B, "the backup domain keeps its state over resets: the device's RTC runs on the LSE"),
    ("RCC", "SMPSCR", 0x00000300, "SMPSSWS: the model switches the SMPS clock to its source at once"),
    ("PWR", "SR2", 0x00000002, "SDSMPSF: the model has no SMPS mode flags"),
    ("GPIO?", "IDR", 0x0000FFFF, "the pins' levels"),
    ("USART1", "ISR", 0x006000C0, "status: the transmitter's and receiver's enable acknowledges, TXE and TC"),
    ("LPUART1", "ISR", 0x006000C0, "as USART1"),
    ("HSEM", "RLR*", 0xFFFFFFFF, "reading it takes the semaphore: it reads the lock it took"),
    ("IPCC", "C?TOC?SR", 0x0000003F, "the channels' flags, which the radio core sets"),
    ("FLASH", "OPTR", 0xFFFFFFFF, "the option registers hold the device's option bytes, loaded at boot"),
    ("FLASH", "PCROP1[AB][SE]R", 0xFFFFFFFF, "as OPTR"),
    ("FLASH", "WRP1[AB]R", 0xFFFFFFFF, "as OPTR"),
    ("FLASH", "IPCCBR", 0xFFFFFFFF, "as OPTR"),
    ("FLASH", "SFR", 0xFFFFFFFF, "as OPTR"),
    ("FLASH", "SRRVR", 0xFFFFFFFF, "as OPTR"),
    ("I2C?", "RXDR", 0x000000FF, "the data received"),
    ("RTC", "TR", 0xFFFFFFFF, "the backup domain keeps the calendar running over resets"),
    ("RTC", "DR", 0xFFFFFFFF, "as TR"),
    ("RTC", "BKP*R", 0xFFFFFFFF, "the backup registers survive resets"),
]
if len(sys.argv) != 4 or sys.argv[1] in ("-h", "--help"):
    asked = sys.argv[1:] in (["-h"], ["--help"])
    print(__doc__, file=sys.stdout if asked else sys.stderr)
    sys.exit(0 if asked else 2)
sim, work, elf = sys.argv[1:]
if not os.path.exists(elf):
    print(f"skipped: no microcontroller image at {elf} (build the mcu preset first)")
    sys.exit(77)
os.makedirs(work, exist_ok=True)
reads = os.path.join(work, "first_reads.txt")
if os.path.exists(reads):
    os.remove(reads)
run = subprocess.run([sim, "--image", elf, "--state", os.path.join(work, "device"), "--until", "reset",
                      "--display", "none", "--quiet"], env=dict(os.environ, VANTREL_FIRST_READS=reads),
                     capture_output=True, text=True)
if not os.path.exists(reads):
    print(f"no first reads were written (vantrel-sim exit {run.returncode}):\n{run.stderr}")
    sys.exit(1)
failures, seen = [], set()
for line in open(reads):
    block, name, value, reset = line.split()
    value, reset = int(value, 16), int(reset, 16)
    seen.add((block, name))
    live = 0
    for b, r, mask, _ in LIVE:
        if fnmatch.fnmatchcase(block, b) and fnmatch.fnmatchcase(name, r):
            live |= mask
    if (value ^ reset) & ~live:
        failures.append(f"{block} {name} reads 0x{value:08x} before the image writes it; its reset value is "
                        f"0x{reset:08x} (bits 0x{(value ^ reset) & ~live:08x} differ)")
for f in failures:
    print(f)
if ("RCC", "CR") not in seen:
    print("the image's first read of RCC CR is missing: the reads were not traced")
    sys.exit(1)
if failures:
    sys.exit(1)
print(f"{len(seen)} registers read before written, each at its reset value")
