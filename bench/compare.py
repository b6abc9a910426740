#!/usr/bin/env python3
"""Side-by-side figures, measured alternately in one run on the same files:
the report as the window runs it (through the worker, timed inside a running report_harness)
against the library's own utility, a plain read of the file and the library alone
(library_alone), each of those a process; the library alone in each way it can read a file, on
B-tree, recno, hash, queue and heap files of 10^5 to 10^7 records and the 4.3 GiB file; what the
report's progress costs; the worker's own start; a file of 1,000 named
databases against the utility run once per name and the library alone; a hash database of
10^6 keys against the utility and the library alone; the viewer's start-up
against a bare Qt window under Xvfb; the Windows window's longest report under Wine, on each
Windows build that scripts/windows made; the calling process's resident memory over 10,000 reports
and after one report of the largest file. Prints ratios; times are medians over the rounds, spread is
(max - min) / median."""
import argparse
import os
import resource
import statistics
import subprocess
import sys
import time
from pathlib import Path

SIZES = [1000, 10000, 100000, 1000000, 10000000]
# And a file above 4 GiB, which the report reads through the library's cache as the utility
# does: 4,400 keys with 1 MiB values, on overflow pages (4.3 GiB, made in about 8 s).
LARGE_VALUES = (4400, 1 << 20)



def harness_of(build):
    """The report harness of a build (tests/support; an earlier version's build has it in bench/)."""
    harness = build / "tests" / "support" / "report_harness"
    return harness if harness.exists() else build / "bench" / "report_harness"

def make_file(harness, keys, value_size=None):
    extra = [] if value_size is None else [str(value_size)]
    return subprocess.run([str(harness), "--make", str(keys)] + extra, capture_output=True,
                          text=True, check=True).stdout.strip()


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def timed(command, cpu=None):
    """Wall milliseconds; the child's processor milliseconds are appended to cpu, if given.
    On a shared machine the processor time is the steadier of the two."""
    start, start_cpu = time.perf_counter(), children_cpu()
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    if cpu is not None:
        cpu.append((children_cpu() - start_cpu) * 1000)
    return (time.perf_counter() - start) * 1000


def summary(values):
    median = statistics.median(values)
    return median, (max(values) - min(values)) / median if median else 0.0


def load():
    # The machine is shared: each table says how busy it was as it began.
    one, five, _ = os.getloadavg()
    return f"{one:.1f}, {five:.1f} over 5 min"


def read_file(path):
    # A plain sequential read, in a process of its own like the other two.
    return ["dd", f"if={path}", "of=/dev/null", "bs=1M", "status=none"]


class Harness:
    """report_harness --serve: reports run inside one running process, as the window runs them,
    so that the harness's own start is not in the figure."""

    def __init__(self, harness):
        self.process = subprocess.Popen([str(harness), "--serve"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)

    def report(self, how, path, cpu=None, expect_ok=True):
        self.process.stdin.write(f"{how} {path}\n")
        self.process.stdin.flush()
        wall, processor, outcome, _lines = self.process.stdout.readline().split()
        if (outcome == "ok") != expect_ok:
            sys.exit(f"report_harness: {how} report of {path} {outcome}")
        if cpu is not None:
            cpu.append(float(processor))
        return float(wall)

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def alternating(runs, rounds):
    """Each run (a function of the list its processor times go to, giving its wall time) warmed
    once, then run in rounds, each round starting one run later; the wall and processor times of
    each by name."""
    for run in runs.values():  # warm the page cache and the loaders
        run([])
    times = {name: [] for name in runs}
    cpu = {name: [] for name in runs}
    names = list(runs)
    for r in range(rounds):
        shift = r % len(names)
        for name in names[shift:] + names[:shift]:
            times[name].append(runs[name](cpu[name]))
    return times, cpu


def worker_start_figures(serving, unconfined, data, rounds):
    # A request that fails at once: the worker starts, loads the library, and the open of a
    # file that is not there fails; that is what every report pays for the worker. Side by
    # side with the same worker without its confinement (bench/UnconfinedWorker.cpp, served by
    # a copy of the harness beside it; the window's part of the start is in both).
    missing = data / "not-there.db"
    serving.report("worker", missing, expect_ok=False)
    unconfined.report("worker", missing, expect_ok=False)
    runs = {"confined": serving, "unconfined": unconfined}
    times = {name: [] for name in runs}
    cpu = {name: [] for name in runs}
    for r in range(3 * rounds):
        for name in (list(runs) if r % 2 == 0 else list(runs)[::-1]):
            times[name].append(runs[name].report("worker", missing, cpu[name], expect_ok=False))
    confined, spread = summary(times["confined"])
    bare, bare_spread = summary(times["unconfined"])
    print(f"Worker start, a request that fails at once (the file is not there; {3 * rounds}"
          f" runs each, alternating, load {load()}): confined {confined:.2f} ms wall"
          f" (spread {spread:.0%}),"
          f" {statistics.median(cpu['confined']):.2f} ms processor; without the confinement"
          f" {bare:.2f} ms wall (spread {bare_spread:.0%}),"
          f" {statistics.median(cpu['unconfined']):.2f} ms processor; the confinement"
          f" {confined - bare:+.2f} ms wall,"
          f" {statistics.median(cpu['confined']) - statistics.median(cpu['unconfined']):+.2f} ms"
          f" processor (target at most +0.5 ms)\n")


def report_figures(build, rounds, sizes=SIZES, large=True):
    harness = harness_of(build)
    alone_program = str(build / "bench" / "library_alone")
    serving = Harness(harness)
    unconfined = Harness(build / "bench" / "unconfined" / "report_harness")
    worker_start_figures(serving, unconfined, Path(os.environ["QUILLMERE_BENCH_DATA"]), rounds)
    unconfined.close()
    print(f"The report through the worker (load {load()}), timed inside a running process,"
          f" against"
          f" `db5.3_stat -d`, a plain read and (from 10^6 keys) the library alone as it maps"
          f" the file, each of those a process ({rounds} rounds, alternating); the targets are"
          f" in the read modes' table below")
    print(f"{'keys':>10} {'MiB':>7} {'report ms':>10} {'utility ms':>11} {'read ms':>8}"
          f" {'alone ms':>9} {'in-proc ms':>11} {'report/utility':>15} {'report/alone':>13}"
          f" {'alone/utility':>14}"
          f" {'report/read':>12} {'report ms/MiB':>14}   spread: report, utility, read, alone")
    cpu_rows = []
    for keys, value_size in [(keys, None) for keys in sizes] + ([LARGE_VALUES] if large else []):
        path = read_only(make_file(harness, keys, value_size))
        label = str(keys) if value_size is None else f"{keys}x{value_size >> 20}MiB"
        mib = os.path.getsize(path) / (1 << 20)
        runs = {
            "report": lambda cpu, path=path: serving.report("worker", path, cpu),
            "utility": lambda cpu, path=path: timed(["db5.3_stat", "-d", path], cpu),
            "read": lambda cpu, path=path: timed(read_file(path), cpu),
            "in-process": lambda cpu, path=path: serving.report("inproc", path, cpu),
        }
        if keys >= 1000000 or value_size is not None:
            runs["alone"] = lambda cpu, path=path: timed([alone_program, path], cpu)
        times, cpu = alternating(runs, rounds)
        med = {name: summary(values) for name, values in times.items()}
        report, utility, read = med["report"][0], med["utility"][0], med["read"][0]
        alone = med["alone"][0] if "alone" in med else None
        alone_text = f"{alone:>9.2f}" if alone else f"{'':>9}"
        ratio_text = f"{report / alone:>13.3f}" if alone else f"{'':>13}"
        alone_ratio = f"{alone / utility:>14.3f}" if alone else f"{'':>14}"
        spreads = ", ".join(f"{med[name][1]:.0%}" for name in ("report", "utility", "read",
                                                                "alone") if name in med)
        print(f"{label:>10} {mib:>7.1f} {report:>10.2f} {utility:>11.2f} {read:>8.2f}"
              f" {alone_text} {med['in-process'][0]:>11.2f} {report / utility:>15.3f}"
              f" {ratio_text} {alone_ratio} {report / read:>12.2f} {report / mib:>14.3f}   {spreads}")
        cpu_ms = {name: statistics.median(values) for name, values in cpu.items()}
        alone_cpu = f"{cpu_ms['alone']:.2f}" if alone else ""
        alone_cpu_ratio = f"{cpu_ms['report'] / cpu_ms['alone']:.3f}" if alone else ""
        cpu_rows.append(f"{label:>10} {cpu_ms['report']:>10.2f} {cpu_ms['utility']:>11.2f}"
                        f" {alone_cpu:>9} {cpu_ms['report'] / cpu_ms['utility']:>15.3f}"
                        f" {alone_cpu_ratio:>13} {cpu_ms['report'] / mib:>14.3f}")
    serving.close()
    print("Processor time of the same runs (user + system, medians; the report's is the"
          " calling process's and the worker's)")
    print(f"{'keys':>10} {'report ms':>10} {'utility ms':>11} {'alone ms':>9}"
          f" {'report/utility':>15} {'report/alone':>13} {'report ms/MiB':>14}")
    print("\n".join(cpu_rows))


KINDS = ["btree", "recno", "hash", "queue", "heap"]
MODE_SIZES = [100000, 1000000, 10000000]
MODES = ["map", "cache", "cache-big", "hook", "hook-populate", "hook-willneed",
         "hook-sequential", "hook-huge", "hook-chunk", "hook-chunk-256Kx4",
         "hook-chunk-64Kx4@64K", "filemap", "filemap-populate"]


def read_only(path):
    # The utility writes its counts back into a file it can write.
    os.chmod(path, 0o444)
    return path


def mode_figures(build, rounds, kinds, sizes, modes=MODES, before=None, large=False):
    """The library alone in each read mode (bench/LibraryAlone.c --mode), the utility and the
    report through the worker, side by side on each kind and size; the fastest mode marked.
    With before, a build of an earlier version: its report is a column too."""
    harness = harness_of(build)
    alone_program = str(build / "bench" / "library_alone")
    serving = Harness(harness)
    earlier = Harness(harness_of(before)) if before else None
    files = [(kind, records) for kind in kinds for records in sizes]
    if large:
        files.append(("btree", LARGE_VALUES))
    print(f"\nRead modes ({rounds} rounds, alternating, load {load()}; medians of wall ms,"
          f" processor ms below):"
          f" the library alone in each mode, `db5.3_stat -d` (on a read-only file) and the"
          f" report through the worker; targets report/utility at most 0.8 wall and 1.0"
          f" processor from 10^5 records, report/fastest alone at most 1.05")
    columns = ["utility", "report"] + (["before"] if earlier else []) + modes
    print(f"{'kind':>6} {'records':>9} {'MiB':>7} " + " ".join(f"{c:>9.9}" for c in columns)
          + f" {'fastest':>16} {'rep/util':>8} {'cpu r/u':>8} {'rep/fast':>8}")
    for kind, records in files:
        if isinstance(records, tuple):
            path = read_only(make_file(harness, *records))
            records = f"{records[0]}x{records[1] >> 20}M"
        else:
            path = read_only(subprocess.run(
                [str(harness), "--make-kind", kind, str(records)], capture_output=True,
                text=True, check=True).stdout.strip())
        mib = os.path.getsize(path) / (1 << 20)
        runs = {
            "utility": lambda cpu, path=path: timed(["db5.3_stat", "-d", path], cpu),
            "report": lambda cpu, path=path: serving.report("worker", path, cpu),
        }
        if earlier:
            runs["before"] = lambda cpu, path=path: earlier.report("worker", path, cpu)
        for m in modes:
            runs[m] = lambda cpu, path=path, m=m: timed([alone_program, "--mode", m, path], cpu)
        times, cpu = alternating(runs, rounds)
        wall = {n: statistics.median(v) for n, v in times.items()}
        proc = {n: statistics.median(v) for n, v in cpu.items()}
        fastest = min(modes, key=lambda m: wall[m])
        print(f"{kind:>6} {records:>9} {mib:>7.1f} "
              + " ".join(f"{wall[c]:>9.2f}" for c in columns)
              + f" {fastest:>16} {wall['report'] / wall['utility']:>8.3f}"
              f" {proc['report'] / proc['utility']:>8.3f}"
              f" {wall['report'] / wall[fastest]:>8.3f}"
              + (f" {wall['report'] / wall['before']:>10.3f}" if earlier else ""))
        print(f"{'cpu':>6} {'':>9} {'':>7} " + " ".join(f"{proc[c]:>9.2f}" for c in columns))
        sys.stdout.flush()
    serving.close()
    if earlier:
        earlier.close()


def progress_figures(build, rounds, large=True):
    """What saying how far a report has come costs: the report through the worker against the
    same worker without its progress records (bench/QuietWorker.cpp, served by a copy of the
    harness beside it), on the 10^7-key file and the 4.3 GiB one, alternating."""
    harness = harness_of(build)
    serving = Harness(harness)
    quiet = Harness(build / "bench" / "quiet" / "report_harness")
    print(f"\nThe progress's cost ({rounds} rounds, alternating, load {load()}): the report"
          f" against the same"
          f" worker without progress records; target at most 1.01")
    print(f"{'file':>14} {'MiB':>7} {'report ms':>10} {'quiet ms':>9} {'wall ratio':>11}"
          f" {'cpu ms':>8} {'quiet cpu':>10} {'cpu ratio':>10}")
    for keys, value_size in [(SIZES[-1], None)] + ([LARGE_VALUES] if large else []):
        path = make_file(harness, keys, value_size)
        label = str(keys) if value_size is None else f"{keys}x{value_size >> 20}MiB"
        runs = {"report": serving, "quiet": quiet}
        for run in runs.values():
            run.report("worker", path)
        times = {name: [] for name in runs}
        cpu = {name: [] for name in runs}
        for r in range(rounds):
            for name in (list(runs) if r % 2 == 0 else list(runs)[::-1]):
                times[name].append(runs[name].report("worker", path, cpu[name]))
        wall = {n: statistics.median(v) for n, v in times.items()}
        proc = {n: statistics.median(v) for n, v in cpu.items()}
        mib = os.path.getsize(path) / (1 << 20)
        print(f"{label:>14} {mib:>7.1f} {wall['report']:>10.2f} {wall['quiet']:>9.2f}"
              f" {wall['report'] / wall['quiet']:>11.4f} {proc['report']:>8.2f}"
              f" {proc['quiet']:>10.2f} {proc['report'] / proc['quiet']:>10.4f}")
    serving.close()
    quiet.close()


NAMED = (1000, 100)  # named databases in the file, keys in each


def named_figures(build, rounds):
    """A file of 1,000 named databases of 100 keys: the report through the worker against the
    library's utility run once per name, as its user must, and against the library alone making
    the report's calls in one process."""
    harness = harness_of(build)
    alone_program = str(build / "bench" / "library_alone")
    databases, keys = NAMED
    path = read_only(subprocess.run([str(harness), "--make-named", str(databases), str(keys)],
                                    capture_output=True, text=True, check=True).stdout.strip())
    names = [f"db{i:04d}" for i in range(databases)]
    per_name = ["sh", "-c", 'f=$1; shift; for n; do db5.3_stat -d "$f" -s "$n" || exit 1; done',
                "sh", path] + names
    serving = Harness(harness)
    runs = {
        "report": lambda cpu: serving.report("worker", path, cpu),
        "utility": lambda cpu: timed(per_name, cpu),
        "alone": lambda cpu: timed([alone_program, "--named", path], cpu),
        "alone-cache": lambda cpu: timed([alone_program, "--mode", "cache", "--named", path], cpu),
        "in-process": lambda cpu: serving.report("inproc", path, cpu),
    }
    times, cpu = alternating(runs, rounds)
    serving.close()
    med = {name: summary(values) for name, values in times.items()}
    cpu_ms = {name: statistics.median(values) for name, values in cpu.items()}
    mib = os.path.getsize(path) / (1 << 20)
    print(f"\nA file of {databases:,} named databases of {keys} keys each ({mib:.1f} MiB;"
          f" {rounds} rounds, alternating, load {load()}): the report through the worker"
          f" against"
          f" `db5.3_stat -d FILE -s NAME` once per name and the library alone making the same"
          f" calls in one process; target report/alone at most 1.10")
    fastest = min(("alone", "alone-cache"), key=lambda n: med[n][0])
    fastest_cpu = min(("alone", "alone-cache"), key=lambda n: cpu_ms[n])
    print(f"  (alone: the library's map, as the report read it before; alone-cache: its cache,"
          f" page by page; report/fastest against the faster of the two)")
    print(f"{'':>12} {'report':>10} {'utility':>10} {'alone':>10} {'alone-cache':>12}"
          f" {'in-proc':>10} {'report/utility':>15} {'report/alone':>13} {'report/fastest':>15}"
          f"   spread: report, utility, alone, alone-cache")
    print(f"{'wall ms':>12} {med['report'][0]:>10.2f} {med['utility'][0]:>10.2f}"
          f" {med['alone'][0]:>10.2f} {med['alone-cache'][0]:>12.2f}"
          f" {med['in-process'][0]:>10.2f}"
          f" {med['report'][0] / med['utility'][0]:>15.3f}"
          f" {med['report'][0] / med['alone'][0]:>13.3f}"
          f" {med['report'][0] / med[fastest][0]:>15.3f}   "
          + ", ".join(f"{med[n][1]:.0%}" for n in ("report", "utility", "alone", "alone-cache")))
    print(f"{'processor ms':>12} {cpu_ms['report']:>10.2f} {cpu_ms['utility']:>10.2f}"
          f" {cpu_ms['alone']:>10.2f} {cpu_ms['alone-cache']:>12.2f}"
          f" {cpu_ms['in-process']:>10.2f}"
          f" {cpu_ms['report'] / cpu_ms['utility']:>15.3f}"
          f" {cpu_ms['report'] / cpu_ms['alone']:>13.3f}"
          f" {cpu_ms['report'] / cpu_ms[fastest_cpu]:>15.3f}")


HASH_KEYS = 1000000


def hash_figures(build, rounds):
    """A hash database of 10^6 keys: the report through the worker against `db5.3_stat -d` and
    against the library alone making the report's calls in one process."""
    harness = harness_of(build)
    alone_program = str(build / "bench" / "library_alone")
    path = read_only(subprocess.run([str(harness), "--make-hash", str(HASH_KEYS)],
                                    capture_output=True, text=True, check=True).stdout.strip())
    serving = Harness(harness)
    runs = {
        "report": lambda cpu: serving.report("worker", path, cpu),
        "utility": lambda cpu: timed(["db5.3_stat", "-d", path], cpu),
        "alone": lambda cpu: timed([alone_program, path], cpu),
        "in-process": lambda cpu: serving.report("inproc", path, cpu),
    }
    times, cpu = alternating(runs, rounds)
    serving.close()
    med = {name: summary(values) for name, values in times.items()}
    cpu_ms = {name: statistics.median(values) for name, values in cpu.items()}
    mib = os.path.getsize(path) / (1 << 20)
    print(f"\nA hash database of {HASH_KEYS:,} keys ({mib:.1f} MiB; {rounds} rounds,"
          f" alternating, load {load()}): the report through the worker against `db5.3_stat -d`"
          f" and the library"
          f" alone making the same calls in one process; targets report/alone at most 1.05,"
          f" report/utility at most 0.8")
    print(f"{'':>12} {'report':>10} {'utility':>10} {'alone':>10} {'in-proc':>10}"
          f" {'report/utility':>15} {'report/alone':>13}   spread: report, utility, alone")
    print(f"{'wall ms':>12} {med['report'][0]:>10.2f} {med['utility'][0]:>10.2f}"
          f" {med['alone'][0]:>10.2f} {med['in-process'][0]:>10.2f}"
          f" {med['report'][0] / med['utility'][0]:>15.3f}"
          f" {med['report'][0] / med['alone'][0]:>13.3f}   "
          + ", ".join(f"{med[n][1]:.0%}" for n in ("report", "utility", "alone")))
    print(f"{'processor ms':>12} {cpu_ms['report']:>10.2f} {cpu_ms['utility']:>10.2f}"
          f" {cpu_ms['alone']:>10.2f} {cpu_ms['in-process']:>10.2f}"
          f" {cpu_ms['report'] / cpu_ms['utility']:>15.3f}"
          f" {cpu_ms['report'] / cpu_ms['alone']:>13.3f}")


def start_xvfb():
    # The server picks a free display and names it on a pipe: other servers on the machine
    # (tests running beside the benchmark) cannot race for the same number. It never resets:
    # a reset as one probe's window leaves drops the next probe's connection.
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                               "1024x768x24", "-nolisten", "tcp", "-noreset"],
                              pass_fds=(write_end,),
                              stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as names:
        number = names.readline().strip()
    if not number:
        server.kill()
        sys.exit("cannot start Xvfb")
    return server, f":{number}"


def instructions_to_map(probe, command, env, rounds):
    """User-mode instructions from exec to the window mapped, which the machine's load does not
    change; None where perf cannot count them."""
    try:
        out = subprocess.run(["perf", "stat", "-x,", "-e", "instructions:u", "-r", str(rounds),
                              str(probe)] + command, capture_output=True, text=True, env=env)
    except FileNotFoundError:
        return None
    for line in out.stderr.splitlines():
        fields = line.split(",")
        if len(fields) > 2 and fields[2].startswith("instructions") and fields[0].isdigit():
            return int(fields[0])
    return None


def startup_figures(build, rounds):
    """Exec to the window mapped under Xvfb: the viewer against a bare Qt window, the same
    window with the viewer's pane, buttons and fonts, and those widgets in the toolkit's default
    font (what the viewer's two font families cost, which the same-widget window pays too).
    Wall time and the processor time of the program's threads to the map (startup_probe)."""
    probe = build / "bench" / "startup_probe"
    bare = str(build / "bench" / "bare_window")
    programs = {"viewer": [str(build / "quillmere")], "bare": [bare],
                "same": [bare, "--same-widgets"],
                "default-fonts": [bare, "--same-widgets", "--default-fonts"]}
    xvfb = {}

    def probe_run(command):
        # A server that went away meanwhile (ended from outside) is started again once.
        for attempt in range(2):
            if "server" not in xvfb or xvfb["server"].poll() is not None:
                xvfb["server"], display = start_xvfb()
                xvfb["env"] = dict(os.environ, DISPLAY=display)
            out = subprocess.run([str(probe)] + command, capture_output=True, text=True,
                                 env=xvfb["env"])
            if out.returncode == 0:
                return out.stdout.split()
            xvfb["server"].kill()
            xvfb["server"].wait()
        sys.exit(f"startup_probe failed: {out.stderr.strip()}")

    try:
        results = {name: ([], [], []) for name in programs}
        names = list(programs)
        for r in range(rounds + 1):
            shift = r % len(names)
            for name in names[shift:] + names[:shift]:
                out = probe_run(programs[name])
                if r > 0:  # the first round only warms the caches
                    results[name][0].append(float(out[0]))
                    results[name][1].append(int(out[1]))
                    results[name][2].append(float(out[2]))
        instructions = {name: instructions_to_map(probe, programs[name], xvfb["env"], rounds)
                        for name in programs}
    finally:
        xvfb["server"].kill()
    wall = {name: summary(values[0]) for name, values in results.items()}
    cpu = {name: summary(values[2]) for name, values in results.items()}
    peak = {name: max(values[1]) / 1024 for name, values in results.items()}
    print(f"\nStart-up under Xvfb, exec to window mapped ({rounds} rounds, alternating;"
          f" load {load()}): wall ms, processor ms of the program's threads to the map")
    print(f"{'':>36} {'wall ms':>8} {'spread':>7} {'cpu ms':>7} {'spread':>7} {'peak MiB':>9}")
    labels = {"viewer": "viewer", "bare": "bare Qt window",
              "same": "same widgets and fonts", "default-fonts": "same widgets, default fonts"}
    for name, label in labels.items():
        print(f"{label:>36} {wall[name][0]:>8.1f} {wall[name][1]:>7.0%} {cpu[name][0]:>7.1f}"
              f" {cpu[name][1]:>7.0%} {peak[name]:>9.1f}")
    print(f"  viewer / same widgets and fonts: wall {wall['viewer'][0] / wall['same'][0]:.3f},"
          f" processor {cpu['viewer'][0] / cpu['same'][0]:.3f} (target at most 1.05);"
          f" viewer / bare: wall {wall['viewer'][0] / wall['bare'][0]:.3f}")
    print(f"  the two font families: same widgets and fonts / default fonts: wall"
          f" {wall['same'][0] / wall['default-fonts'][0]:.3f}"
          f" ({wall['same'][0] - wall['default-fonts'][0]:+.1f} ms), processor"
          f" {cpu['same'][0] / cpu['default-fonts'][0]:.3f}"
          f" ({cpu['same'][0] - cpu['default-fonts'][0]:+.1f} ms)")
    if all(instructions.values()):
        print(f"  instructions to the map (perf stat, mean of {rounds}): viewer"
              f" {instructions['viewer'] / 1e6:.1f} M, bare {instructions['bare'] / 1e6:.1f} M,"
              f" same widgets {instructions['same'] / 1e6:.1f} M:"
              f" viewer / same widgets {instructions['viewer'] / instructions['same']:.3f}"
              f" (target at most 1.05)")


WINE_PANE = (1001, 1)  # named databases, keys in each: the longest report, 24,024 lines


def wine_pane_figures(build, windows_builds, rounds):
    """The Windows window's longest report under Wine, each build in its own prefix (as
    scripts/windows boots it) on an Xvfb of its own: from the request to the last line painted,
    and the longest step of the window's loop in processor time (bench/WinePane.cpp)."""
    path = subprocess.run([str(harness_of(build)), "--make-named",
                           str(WINE_PANE[0]), str(WINE_PANE[1])], capture_output=True, text=True,
                          check=True).stdout.strip()
    print(f"\nThe Windows pane under Wine, {WINE_PANE[0]:,} named databases (24,024 lines),"
          f" {rounds} rounds: target 90% within 2 s, no step over 50 ms of processor time")
    for windows in windows_builds:
        program = windows / "bench" / "wine_pane.exe"
        prefix = windows / "wineprefix"
        if not program.exists() or not prefix.exists():
            print(f"  {windows.name}: not built or its prefix not booted (scripts/windows)")
            continue
        server, display = start_xvfb()
        env = dict(os.environ, DISPLAY=display, WINEPREFIX=str(prefix), WINEDEBUG="-all",
                   WINEDLLOVERRIDES="mscoree,mshtml=")
        if windows.name.endswith("i686"):
            env["WINEARCH"] = "win32"
        try:
            out = subprocess.run(["wine", str(program), "Z:" + path.replace("/", "\\"),
                                  str(rounds)], capture_output=True, text=True, env=env,
                                 cwd=program.parent)
            subprocess.run(["wineserver", "-w"], env=env)
        finally:
            server.kill()
        last = out.stdout.strip().splitlines()[-1:] if out.returncode == 0 else []
        if not last or not last[0].startswith("median"):
            print(f"  {windows.name}: failed: {out.stderr.strip()[-300:]}")
            continue
        _, median, _, over, _, total, step = last[0].split()
        print(f"  {windows.name}: median {float(median) / 1000:.2f} s, {over} of {total} rounds"
              f" over 2 s, longest step {step} ms of processor time")


def growth_figures(build, count):
    # Through the worker the calling process never maps the file, so a small file shows its
    # memory as well as a large one, in far less time.
    harness = harness_of(build)
    path = make_file(harness, SIZES[0])
    print(f"\nResident memory of the calling process over {count} reports of the"
          f" {SIZES[0]:,}-key file through the worker")
    out = subprocess.run([str(harness), "--repeat-worker", str(count), path],
                         capture_output=True, text=True, check=True).stdout
    print("".join("  " + line + "\n" for line in out.splitlines()), end="")


def peak_figures(build):
    harness = harness_of(build)
    small = make_file(harness, SIZES[0])
    large = make_file(harness, SIZES[-1])
    large_kib = os.path.getsize(large) / 1024

    def run(*args):
        return [int(field) for field in subprocess.run(
            [str(harness)] + list(args), capture_output=True, text=True, check=True).stdout.split()]

    worker_peak, worker_now, worker_child = run("--peak-worker", large)
    small_peak, small_now, small_child = run("--peak-worker", small)
    (in_process_large,) = run("--peak", large)
    (in_process_small,) = run("--peak", small)
    print(f"\nResident memory after one report of the {SIZES[-1]:,}-key file"
          f" ({large_kib:,.0f} KiB) through the worker: the calling process peaks at"
          f" {worker_peak:,} KiB and holds {worker_now:,} KiB after it (after the"
          f" {SIZES[0]:,}-key file: {small_peak:,} and {small_now:,} KiB); the worker peaked at"
          f" {worker_child:,} KiB ({small_child:,} KiB for the small file)")
    print(f"  In process, as before the worker: peak {in_process_large:,} KiB against"
          f" {in_process_small:,} KiB for the {SIZES[0]:,}-key file; the difference is"
          f" {(in_process_large - in_process_small) / large_kib:.3f} times the larger file")


def parse_cpus(text):
    # "0-2,7": the processors the benchmark and everything it starts may run on.
    cpus = set()
    for part in text.split(","):
        first, _, last = part.partition("-")
        cpus.update(range(int(first), int(last or first) + 1))
    return cpus


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default="build/default")
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--reports", type=int, default=10000)
    parser.add_argument("--kinds", default=",".join(KINDS))
    parser.add_argument("--modes", default=",".join(MODES))
    parser.add_argument("--before", help="a build of an earlier version, for its report")
    parser.add_argument("--no-large", dest="large", action="store_false",
                        help="leave the 4.3 GiB file out")
    parser.add_argument("--sizes", default=",".join(str(n) for n in MODE_SIZES))
    parser.add_argument("--cpus", help="run on these processors alone (as taskset -c: 0-2)")
    parser.add_argument("--quick", action="store_true",
                        help="5 rounds, up to 10^6 records, no 4.3 GiB file, 1,000 reports for"
                             " the memory's growth: every table in a few minutes")
    parser.add_argument("--windows-builds", default="build/windows-x86_64,build/windows-i686",
                        help="the Windows builds whose pane the wine-pane figures run")
    parser.add_argument("--pane-rounds", type=int, default=21)
    parser.add_argument("--only", choices=["report", "worker-start", "modes", "progress",
                                           "named", "hash", "startup", "wine-pane",
                                           "growth", "peak"],
                        action="append", help="these figures alone (may be repeated)")
    args = parser.parse_args()
    if args.quick:
        args.rounds, args.reports, args.large = min(args.rounds, 5), 1000, False
        args.sizes = ",".join(n for n in args.sizes.split(",") if int(n) <= 1000000)
    if args.cpus:
        os.sched_setaffinity(0, parse_cpus(args.cpus))  # the processes started inherit it
    build = Path(args.build).resolve()
    os.environ.setdefault("QUILLMERE_BENCH_DATA", str(build / "bench-data"))
    cpus = sorted(os.sched_getaffinity(0))
    print(f"Kernel {os.uname().release}; on {len(cpus)} of {os.cpu_count()} processors"
          f" ({','.join(map(str, cpus))}); load {load()}\n")
    sys.stdout.flush()
    # The report's figures include the worker's start; "worker-start" is that part alone.
    wanted = set(args.only or ["report", "modes", "progress", "named", "hash", "startup",
                               "wine-pane", "growth", "peak"])
    if "worker-start" in wanted and "report" not in wanted:
        serving = Harness(harness_of(build))
        unconfined = Harness(build / "bench" / "unconfined" / "report_harness")
        worker_start_figures(serving, unconfined, Path(os.environ["QUILLMERE_BENCH_DATA"]),
                             args.rounds)
        serving.close()
        unconfined.close()
    if "report" in wanted:
        report_figures(build, args.rounds,
                       [n for n in SIZES if not args.quick or n <= 1000000], args.large)
    if "modes" in wanted:
        mode_figures(build, args.rounds, args.kinds.split(","),
                     [int(n) for n in args.sizes.split(",")], args.modes.split(","),
                     Path(args.before).resolve() if args.before else None, args.large)
    if "progress" in wanted:
        progress_figures(build, args.rounds, args.large)
    if "named" in wanted:
        named_figures(build, args.rounds)
    if "hash" in wanted:
        hash_figures(build, args.rounds)
    if "startup" in wanted:
        startup_figures(build, args.rounds)
    if "wine-pane" in wanted:
        wine_pane_figures(build, [Path(b).resolve() for b in args.windows_builds.split(",")],
                          args.pane_rounds)
    if "growth" in wanted:
        growth_figures(build, args.reports)
    if "peak" in wanted:
        peak_figures(build)
    sys.stdout.flush()
    print(f"\nLoad at the end: {load()}")


if __name__ == "__main__":
    main()
