#!/usr/bin/env python3
"""Side-by-side figures, measured alternately in one run on the same files:
the report (through report_harness) against the library's own utility and a plain read of the
file; the viewer's start-up against a bare Qt window under Xvfb; resident memory over 10,000
reports, and the peak of one report of the largest file against the smallest. Prints ratios;
times are medians over the rounds, spread is (max - min) / median."""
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


def read_file(path):
    # A plain sequential read, in a process of its own like the other two.
    return ["dd", f"if={path}", "of=/dev/null", "bs=1M", "status=none"]


def report_figures(build, rounds):
    harness = build / "bench" / "report_harness"
    print(f"Report against `db5.3_stat -d` and a plain read ({rounds} rounds, alternating)")
    print(f"{'keys':>10} {'MiB':>7} {'report ms':>10} {'utility ms':>11} {'read ms':>8}"
          f" {'report/utility':>15} {'report/read':>12} {'report ms/MiB':>14}"
          f"   spread: report, utility, read")
    cpu_rows = []
    for keys, value_size in [(keys, None) for keys in SIZES] + [LARGE_VALUES]:
        path = make_file(harness, keys, value_size)
        label = str(keys) if value_size is None else f"{keys}x{value_size >> 20}MiB"
        mib = os.path.getsize(path) / (1 << 20)
        commands = {
            "report": [str(harness), path],
            "utility": ["db5.3_stat", "-d", path],
            "read": read_file(path),
        }
        for command in commands.values():  # warm the page cache and the loaders
            timed(command)
        times = {name: [] for name in commands}
        cpu = {name: [] for name in commands}
        names = list(commands)
        for r in range(rounds):
            for name in names[r % 3:] + names[:r % 3]:
                times[name].append(timed(commands[name], cpu[name]))
        report, spread = summary(times["report"])
        utility, utility_spread = summary(times["utility"])
        read, read_spread = summary(times["read"])
        print(f"{label:>10} {mib:>7.1f} {report:>10.2f} {utility:>11.2f} {read:>8.2f}"
              f" {report / utility:>15.3f} {report / read:>12.2f} {report / mib:>14.3f}"
              f"   {spread:.0%}, {utility_spread:.0%}, {read_spread:.0%}")
        cpu_ms = {name: statistics.median(values) for name, values in cpu.items()}
        cpu_rows.append(f"{label:>10} {cpu_ms['report']:>10.2f} {cpu_ms['utility']:>11.2f}"
                        f" {cpu_ms['read']:>8.2f} {cpu_ms['report'] / cpu_ms['utility']:>15.3f}"
                        f" {cpu_ms['report'] / cpu_ms['read']:>12.2f}"
                        f" {cpu_ms['report'] / mib:>14.3f}")
    print("Processor time of the same runs (user + system, medians)")
    print(f"{'keys':>10} {'report ms':>10} {'utility ms':>11} {'read ms':>8} {'report/utility':>15}"
          f" {'report/read':>12} {'report ms/MiB':>14}")
    print("\n".join(cpu_rows))


def start_xvfb():
    for number in range(77, 120):
        if not Path(f"/tmp/.X11-unix/X{number}").exists():
            server = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "1024x768x24",
                                       "-nolisten", "tcp"], stderr=subprocess.DEVNULL)
            for _ in range(100):
                if Path(f"/tmp/.X11-unix/X{number}").exists():
                    return server, f":{number}"
                time.sleep(0.05)
            server.kill()
    sys.exit("cannot start Xvfb")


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
    probe = build / "bench" / "startup_probe"
    bare = str(build / "bench" / "bare_window")
    programs = {"viewer": [str(build / "quillmere")], "bare": [bare],
                "same": [bare, "--same-widgets"]}
    server, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display)
    try:
        results = {name: ([], []) for name in programs}
        for r in range(rounds + 1):
            names = list(programs)
            for name in names[r % 3:] + names[:r % 3]:
                out = subprocess.run([str(probe)] + programs[name], capture_output=True,
                                     text=True, env=env, check=True).stdout.split()
                if r > 0:  # the first round only warms the caches
                    results[name][0].append(float(out[0]))
                    results[name][1].append(int(out[1]))
        instructions = {name: instructions_to_map(probe, programs[name], env, rounds)
                        for name in programs}
    finally:
        server.kill()
    viewer, viewer_spread = summary(results["viewer"][0])
    bare, bare_spread = summary(results["bare"][0])
    same, same_spread = summary(results["same"][0])
    viewer_peak = max(results["viewer"][1]) / 1024
    bare_peak = max(results["bare"][1]) / 1024
    print(f"\nStart-up under Xvfb, exec to window mapped ({rounds} rounds, alternating)")
    print(f"  viewer {viewer:.1f} ms (spread {viewer_spread:.0%}), bare Qt window {bare:.1f} ms"
          f" (spread {bare_spread:.0%}): ratio {viewer / bare:.3f}")
    print(f"  bare window with the viewer's pane, buttons and fonts {same:.1f} ms"
          f" (spread {same_spread:.0%}): viewer / that {viewer / same:.3f}")
    print(f"  peak resident memory: viewer {viewer_peak:.1f} MiB, bare {bare_peak:.1f} MiB,"
          f" difference {viewer_peak - bare_peak:+.1f} MiB")
    if all(instructions.values()):
        print(f"  instructions to the map (perf stat, mean of {rounds}): viewer"
              f" {instructions['viewer'] / 1e6:.1f} M, bare {instructions['bare'] / 1e6:.1f} M,"
              f" same widgets {instructions['same'] / 1e6:.1f} M:"
              f" viewer / same widgets {instructions['viewer'] / instructions['same']:.3f}")


def growth_figures(build, count):
    # A file above the library's own 10 MiB limit, so that every report maps and unmaps it.
    harness = build / "bench" / "report_harness"
    path = make_file(harness, 1000000)
    print(f"\nResident memory over {count} reports of the 10^6-key file in one process")
    out = subprocess.run([str(harness), "--repeat", str(count), path], capture_output=True,
                         text=True, check=True).stdout
    print("".join("  " + line + "\n" for line in out.splitlines()), end="")


def peak_figures(build):
    harness = build / "bench" / "report_harness"
    peaks = {}
    for keys in (SIZES[0], SIZES[-1]):
        path = make_file(harness, keys)
        kib = int(subprocess.run([str(harness), "--peak", path], capture_output=True, text=True,
                                 check=True).stdout)
        peaks[keys] = (kib, os.path.getsize(path) / 1024)
    small, large = peaks[SIZES[0]], peaks[SIZES[-1]]
    print(f"\nPeak resident memory of one report: {small[0]:,} KiB for the {SIZES[0]:,}-key file,"
          f" {large[0]:,} KiB for the {SIZES[-1]:,}-key file ({large[1]:,.0f} KiB);"
          f" the difference is {(large[0] - small[0]) / large[1]:.3f} times the larger file")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default="build/default")
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--reports", type=int, default=10000)
    args = parser.parse_args()
    build = Path(args.build).resolve()
    os.environ.setdefault("QUILLMERE_BENCH_DATA", str(build / "bench-data"))
    report_figures(build, args.rounds)
    startup_figures(build, args.rounds)
    growth_figures(build, args.reports)
    peak_figures(build)


if __name__ == "__main__":
    main()
