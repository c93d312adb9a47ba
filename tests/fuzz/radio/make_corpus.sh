#!/bin/sh
# Writes the seeds of corpus/ (by hand, from the vendor's mailbox layout: there is no outside
# tool for CPU2's replies): the device information of FUS alone and of the factory stack, in
# FUS's layout and the stack's, ready in each mode (FUS 2.x's NVM values too), an error and an NVM event, a ready event without its response byte, and answers that fail, report an
# operation going on, come short or name another command.
set -eu
out=$(cd "$(dirname "$0")" && pwd)/corpus
python3 - "$out" <<'PY'
import struct, sys
out = sys.argv[1]
def info(stack=None, pages=0, stype=0, fus_layout=False):
    fus = (2 << 24) | (2 << 16)
    fus_mem = (4 << 16) | 12
    wv = wm = 0
    if stack:
        wv = (stack[0] << 24) | (stack[1] << 16) | (stack[2] << 8)
        wm = (24 << 24) | (12 << 16) | pages
    if fus_layout:
        return struct.pack('<IBBBBIIIIII', 0xA94656B9, 0, 0, 0, stype, 0, fus, fus_mem, wv, wm, 0) + bytes(52 - 32)
    return struct.pack('<8I', 0, fus, fus_mem, 0, wv, wm, stype, 0) + bytes(20)
def seed(name, table, ready, events=(), answers=()):
    body = table + bytes([ready, len(events)])
    for sub, data in events:
        body += struct.pack('<HB', sub, len(data)) + bytes(data)
    for flags, status, data in answers:
        body += bytes([flags, status, len(data)]) + bytes(data)
    open(f"{out}/hand_{name}", "wb").write(body)
fus_only = info(fus_layout=True)
stack = info((1, 17, 3), 38, 1)
fus_with_stack_table = info((1, 17, 3), 38, 1, fus_layout=True)
seed("fus_only_idle", fus_only, 1)
seed("stack_running", stack, 0, answers=[(0, 0xFF, [0]), (0, 0xFF, [0])])
seed("fus_with_stack", fus_with_stack_table, 1, answers=[(0, 0x00, [0]), (0, 0x00, []), (0, 0x00, []), (0, 0x10, [0]), (0, 0, [0])])
seed("fus_error_state", fus_only, 1, answers=[(0, 0xFF, [3])])
seed("operation_ongoing", stack, 1, answers=[(0, 0x30, [0])] * 4)
seed("events", stack, 1, events=[(0x9201, []), (0x9202, [0, 0, 3, 0x20, 16, 0]), (0x1234, [1, 2, 3])])
seed("short_and_wrong_answers", stack, 1, answers=[(2, 0, []), (4, 0, [0]), (1, 0, [0])])
seed("unknown_ready", fus_only, 7)
seed("nvm_backup", fus_with_stack_table, 0x10, answers=[(0, 0x30, [0]), (0, 0x00, [0])])
seed("first_state_unknown", fus_only, 1, answers=[(0, 0xFF, [0])])
# Five events fill the pool with a first data byte of 1 (FUS running); a ready event without
# its byte then gets one of those buffers back: the byte after it is the earlier event's.
seed("ready_without_response", stack, 1, events=[(0x1234, [1])] * 5 + [(0x9200, [])])
PY
