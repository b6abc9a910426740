#!/usr/bin/env python3
"""Writes the fuzz target's seed corpus (corpus/, one file per seed) in the input format that
ReportRunFuzz.cpp describes: python3 tests/fuzz/make_corpus.py [folder]."""
import os
import struct
import sys

OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus")

BTREE_MAGIC = 0x053162
SIGSEGV, SIGKILL = 11, 9


def u8(v): return struct.pack("<B", v)
def u16(v): return struct.pack("<H", v)
def u32(v): return struct.pack("<I", v & 0xFFFFFFFF)


LONG = 4  # the header's file byte: long streams


def header(file=0, tick=0, stepping=0, stop=0):
    return bytes([file, tick, stepping, stop])


def text(kind, body=b"", fill=0):
    return b"r" + kind + u16(len(body)) + body + u32(fill)


def line(body, fill=0): return text(b"L", body, fill)
def diag(body, fill=0): return text(b"D", body, fill)
def layer(body, fill=0): return text(b"U", body, fill)
def failed(code, body=b"", fill=0): return b"rE" + u32(code) + u16(len(body)) + body + u32(fill)
def kind(dbtype, page=4096, swapped=0, magic=0): return b"rK" + u32(dbtype) + u32(page) + u8(swapped) + u32(magic)
FINISHED = b"rF"
def out(raw): return b"o" + u16(len(raw)) + raw
def err(raw): return b"e" + u16(len(raw)) + raw
def ms(n): return b"t" + u16(n)
def seconds(n): return b"T" + u8(n)
def times(n): return b"*" + u32(n)
def numbered(n): return b"#" + u32(n)
def exit_(code, crashed=0): return b"x" + u8(crashed) + u32(code)
CLOSE, NEVER, NEXT, NO_START = b"c", b"n", b"w", b"f"
def unconfined(name): return b"u" + u8(len(name)) + name
def on_exit(action): return b"k" + u8(action)

REPORT = line(b"Opened: /tmp/x.db") + line(b"") + times(21) + line(b"Page size    4096")
DB_NOTFOUND, DB_VERIFY_BAD, EINVAL = -30988, -30970, 22

SEEDS = {
    # Whole reports, without a window and as windows step them.
    "whole": header() + REPORT + FINISHED,
    "whole_window": header(stepping=1) + ms(5) + REPORT + ms(30) + FINISHED,
    "whole_timed_steps": header(stepping=2 | (3 << 2), tick=50) + REPORT + ms(200) + FINISHED,
    "whole_empty_file": header(file=1) + REPORT + FINISHED,
    "whole_unconfined": header() + unconfined(b"Landlock") + layer(b"seccomp") + REPORT + FINISHED,
    "stopped": header(stepping=1, stop=3) + REPORT + ms(1000) + FINISHED,
    # The library refuses the file: what it is, and the verifier.
    "refused_identify_hash": header() + diag(b"unexpected file type or format") +
        failed(EINVAL, b"Invalid argument") + NEXT + kind(2, 4096, 0, 0x061561),
    "refused_identify_btree_magic": header() + failed(EINVAL, b"Invalid argument") + NEXT +
        kind(0, 0, 1, BTREE_MAGIC) + NEXT + diag(b"page 3: bad") + failed(DB_VERIFY_BAD, b"bad"),
    "refused_opened_verify": header() + line(b"Opened: /tmp/x.db") + failed(DB_NOTFOUND, b"gone") +
        NEXT + times(3) + diag(b"page 1: out of order") + failed(DB_VERIFY_BAD, b"verify failed"),
    "refused_verify_sound": header() + line(b"Opened: /tmp/x.db") + failed(DB_NOTFOUND) + NEXT + FINISHED,
    "refused_large_sparse": header(file=2) + line(b"Opened: x") + failed(DB_NOTFOUND),
    # Workers that end without their answer.
    "crash": header() + REPORT + err(b"worker: reading page 7\n") + exit_(SIGSEGV, 1) + NEXT +
        diag(b"page 7: bad") + exit_(SIGSEGV, 1),
    "crash_file_changed": header() + line(b"Opened: x") + on_exit(1) + exit_(SIGSEGV, 1),
    "crash_file_moved": header() + line(b"Opened: x") + on_exit(2) + exit_(SIGSEGV, 1),
    "ended_early": header() + REPORT + exit_(3),
    "cut_short": header() + out(b"L" + u32(100) + b"abc") + exit_(0),
    "held_on": header(stepping=1) + REPORT + CLOSE + NEVER,
    "exited_output_held": header(stepping=1) + line(b"Opened: x") + exit_(0) + ms(3000) + FINISHED,
    "timed_out": header(stepping=1 | (15 << 2)) + line(b"Opened: x") + NEVER + NEXT + NEVER,
    "timed_out_window": header(stepping=1, tick=200) + seconds(30) + FINISHED,
    "no_second_start": header() + failed(EINVAL) + NEXT + NO_START,
    "no_first_start": header() + NO_START,
    "stderr_flood": header() + times(2000) + err(b"x" * 100) + exit_(1),
    # Past each bound of what the window takes.
    "unknown_kind": header() + out(b"Z"),
    "text_too_long": header() + out(b"L" + u32((1 << 20) + 1)),
    "line_too_long": header() + line(b"", 8193),
    "too_many_lines": header(LONG) + times(24025) + line(b"Pages        1"),
    "too_much_text": header(LONG) + times(1100) + line(b"", 8000),
    "failure_text_long": header() + failed(EINVAL, b"", 1 << 20) + NEXT + kind(5),
    "diagnostic_stream": header(LONG) + times(65) + diag(b"", 1 << 20) + FINISHED,
    "diagnostics_distinct": header() + numbered(1001) + diag(b"page ") + failed(DB_VERIFY_BAD),
    "diagnostics_counted": header(LONG) + numbered(101001) + diag(b"p") + failed(EINVAL) + NEXT +
        numbered(2000) + diag(b"v", 2048) + failed(DB_VERIFY_BAD, b"", 200000),
    "too_many_layers": header() + numbered(33) + layer(b"layer ") + FINISHED,
    "layer_name_long": header() + layer(b"", 257) + FINISHED,
    "verifier_flood": header() + line(b"Opened: x") + exit_(SIGSEGV, 1) + NEXT +
        numbered(5000) + diag(b"page ") + NEVER,
    "record_out_of_place": header() + kind(1) + FINISHED,
    # The report run to its end as without a window, its workers waited for over the grace.
    "in_worker_held_on": header(stepping=3) + failed(EINVAL) + NEXT + kind(0, 0, 0, BTREE_MAGIC) +
        NEXT + diag(b"page 2") + CLOSE + NEVER,
    "verify_stopped": header(stepping=1, stop=4) + line(b"Opened: x") + failed(DB_NOTFOUND) + NEXT +
        ms(500) + diag(b"page 9") + ms(500) + FINISHED,
    "verify_ended_early": header() + line(b"Opened: x") + exit_(SIGSEGV, 1) + NEXT + exit_(2),
    "verify_failed_silent": header() + line(b"Opened: x") + failed(DB_NOTFOUND) + NEXT +
        failed(DB_VERIFY_BAD, b"the verifier's own words"),
    "box_cut_in_character": header() + failed(EINVAL, b"x" * 2047 + "\u00e9\u20ac".encode()),
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
