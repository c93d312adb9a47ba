#!/usr/bin/env python3
"""Checks that the firmware archives reference nothing of the host: every symbol they leave
undefined is defined by one of them, or is the hardware layer's (ll_*), the kernel port's
(rtos_port_*), one of a short list of C library functions, or a linker-script symbol of the
image. A call into the simulator, the host's C library (files, time, threads) or the C++
library shows up here before it ever reaches the device.

usage: check_firmware_symbols.py NM ARCHIVE...
Exit status 0 when clean, 1 when an archive references something else, 2 on bad usage."""
import os
import subprocess
import sys

# What the firmware may take from the C library (the device's newlib has each of them).
C_LIBRARY = {
    "memchr", "memcmp", "memcpy", "memmove", "memset", "strcasecmp", "strchr", "strcmp",
    "strlen", "strncmp", "strncpy", "strstr", "snprintf", "vsnprintf",
    "bcmp",  # what clang makes of a memcmp compared with 0
}
# The image's linker script defines these.
LINKER_SCRIPT = {
    "__bss_start__", "__bss_end__", "__data_start__", "__data_end__", "__data_load__",
    "__heap_start__", "__heap_end__", "__init_array_start", "__init_array_end",
    "__preinit_array_start", "__preinit_array_end", "__mb_area_end", "__mb_mem2_start",
    "__mb_mem2_end",
}
PREFIXES = ("ll_", "rtos_port_")
# Instrumented builds (sanitizers, coverage) call their runtime and name the bounds of the
# sections the linker gathers for it.
TOOLING = ("__asan_", "__ubsan_", "__sanitizer_", "__lsan_", "__sancov_", "__start_", "__stop_", "_GLOBAL_OFFSET_TABLE_",
           # clang's check of calls through function pointers (-fsanitize=function) names the
           # C++ runtime's type information of functions, even without RTTI.
           "_ZTVN10__cxxabiv120__function_type_infoE")


def symbols(nm, archive):
    """(defined, {undefined: member}) of an archive's global symbols."""
    out = subprocess.run([nm, "-g", "-P", archive], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True)
    if out.returncode != 0:
        raise RuntimeError(f"{nm} {archive}: {out.stderr.strip()}")
    defined, undefined, member = set(), {}, "?"
    for line in out.stdout.splitlines():
        if line.endswith(":"):
            member = line[line.rfind("[") + 1:-2] if "[" in line else line[:-1]
            continue
        parts = line.split()
        if len(parts) < 2:
            continue
        name, kind = parts[0], parts[1]
        if kind in ("U", "w", "v"):
            undefined.setdefault(name, member)
        else:
            defined.add(name)
    return defined, undefined


def allowed(name):
    return name in C_LIBRARY or name in LINKER_SCRIPT or name.startswith(PREFIXES) or name.startswith(TOOLING)


def main(argv):
    if len(argv) < 2 or argv[0] in ("-h", "--help"):
        print(__doc__)
        return 0 if argv[:1] in (["-h"], ["--help"]) else 2
    nm, archives = argv[0], argv[1:]
    defined, references = set(), []
    for archive in archives:
        if not os.path.isfile(archive):
            print(f"check_firmware_symbols: no archive {archive}", file=sys.stderr)
            return 2
        try:
            d, u = symbols(nm, archive)
        except (OSError, RuntimeError) as e:
            print(f"check_firmware_symbols: {e}", file=sys.stderr)
            return 2
        defined |= d
        references += [(archive, member, name) for name, member in u.items()]
    foreign = sorted({(os.path.basename(a), m, n) for a, m, n in references if n not in defined and not allowed(n)})
    for archive, member, name in foreign:
        print(f"{archive}({member}) references {name}, which no firmware archive defines")
    if foreign:
        return 1
    print(f"{len(archives)} firmware archives: every undefined symbol is their own, the hardware layer's, "
          "the kernel port's, the C library's listed ones or the linker script's")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
