#!/usr/bin/env python3
"""Speed and memory of the calendar splitter and combiner, as ratios to floors measured in the
same run.

    bench/calfiles/run_bench.py [--build DIR] [--work DIR] [--rounds N] [--skip-1m]

Uses the generator and baselines of ../shared/perf (relative to the project root):
  - split of a 100k-event file against `mkfiles` making the same number of files of the same
    mean size (the file-system floor) and against the awk baseline splitter;
  - combine of 1000 files x 100 events and of 100k files x 1 event against `catdir` (and `cat`);
  - combine of the same 10 MB of events with CR LF, LF and lone-CR line ends, side by side (each
    against the CR LF run);
  - the cost of letting window messages run during a split (a stand-in pump that is busy for a
    while each time it runs, throttled as in the wizard, with the progress bar set each time);
  - split of 100k events of which 10% are changed occurrences of recurring series (half right
    after their series, half far below it), against the same floor;
  - peak memory of splits and combines of 10k to 1M events, and of splits with 10% changed
    occurrences.
Runs are alternated (floor, ours, baseline, then the next round) because file creation is noisy
on a shared machine; medians are reported, for wall time and for CPU time (user + system) of the
process, which the other users of the machine disturb less. Not part of ctest.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
PERF = ROOT / ".." / "shared" / "perf"


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def timed(cmd, stdout=subprocess.DEVNULL):
    """Runs cmd; returns (wall seconds, cpu seconds, captured stdout or None)."""
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=stdout)
    out = proc.stdout.read().decode() if stdout == subprocess.PIPE else None
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise SystemExit(f"failed ({proc.returncode}): {' '.join(map(str, cmd))}")
    return wall, usage.ru_utime + usage.ru_stime, out


def fresh_dir(path):
    shutil.rmtree(path, ignore_errors=True)
    path.mkdir(parents=True)


def settle():
    os.sync()


def build_driver(build):
    if not (build / "CMakeCache.txt").exists():
        subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                        "-DOSTREL_BUILD_GUI=OFF", "-DOSTREL_BUILD_TESTS=OFF"],
                       check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "--target", "calfiles_driver", "-j2"],
                   check=True, stdout=subprocess.DEVNULL)
    return build / "bench" / "calfiles" / "calfiles_driver"


def build_floors(work):
    for tool in ("mkfiles", "catdir"):
        exe = work / tool
        if not exe.exists():
            subprocess.run(["cc", "-O2", "-o", exe, PERF / f"{tool}.c"], check=True)
    return work / "mkfiles", work / "catdir"


def generate(work, events, name, files=None, seed=1):
    target = work / name
    if target.exists():
        return target
    log(f"generating {name} ...")
    cmd = [sys.executable, PERF / "gen_calendar.py", str(events), target, "--seed", str(seed)]
    if files:
        cmd += ["--files", str(files)]
    subprocess.run(cmd, check=True)
    return target


def with_overrides(work, events, name, seed):
    """A calendar of `events` events of which a tenth are changed occurrences: the generator's
    file of 90% of them, then for every ninth event a VEVENT with its UID and a RECURRENCE-ID,
    placed right after it for every other one and otherwise 2000 events further down."""
    target = work / name
    if target.exists():
        return target
    base = generate(work, events - events // 10, f"base-{name}", seed=seed)
    log(f"adding changed occurrences for {name} ...")
    text = base.read_bytes().decode("utf-8")
    first = text.index("BEGIN:VEVENT\r\n")
    head, body = text[:first], text[first:text.rindex("END:VCALENDAR")]
    blocks = ["BEGIN:VEVENT\r\n" + b for b in body.split("BEGIN:VEVENT\r\n")[1:]]
    delayed = {}
    out = [head]
    for i, block in enumerate(blocks):
        out.append(block)
        out.extend(delayed.pop(i, []))
        if i % 9 != 0:
            continue
        uid = re.search(r"\r\nUID:([^\r]*)\r\n", block).group(1)
        start = re.search(r"\r\n(DTSTART[^\r]*)\r\n", block).group(1)
        when = start.split(":")[-1]
        override = ("BEGIN:VEVENT\r\nUID:%s\r\nRECURRENCE-ID%s\r\n%s\r\nSUMMARY:Moved\r\nEND:VEVENT\r\n"
                    % (uid, start[len("DTSTART"):], start.replace(when, when[:9] + "170000")))
        if (i // 9) % 2 == 0:
            out.append(override)
        else:
            delayed.setdefault(min(i + 2000, len(blocks) - 1), []).append(override)
    for i in sorted(delayed):
        out.extend(delayed[i])
    out.append("END:VCALENDAR\r\n")
    target.write_bytes("".join(out).encode("utf-8"))
    base.unlink()
    return target


def folder_bytes(path):
    return sum(e.stat().st_size for e in os.scandir(path))


def median_pair(samples):
    return statistics.median(s[0] for s in samples), statistics.median(s[1] for s in samples)


def alternate(jobs, rounds):
    """jobs: name -> (prepare, command). Returns name -> [(wall, cpu)]. The order of the jobs
    rotates every round so that none always follows the same neighbour."""
    results = {name: [] for name in jobs}
    names = list(jobs)
    for r in range(rounds):
        order = names[r % len(names):] + names[:r % len(names)]
        for name in order:
            prepare, cmd = jobs[name]
            prepare()
            settle()
            wall, cpu, _ = timed(cmd)
            results[name].append((wall, cpu))
    return results


def ratio_rows(title, results, floor_name):
    floor_wall, floor_cpu = median_pair(results[floor_name])
    rows = []
    for name, samples in results.items():
        wall, cpu = median_pair(samples)
        rows.append(f"| {title} | {name} | {wall:.3f} s | {wall / floor_wall:.2f}x | "
                    f"{cpu:.3f} s | {cpu / floor_cpu:.2f}x |")
    return rows


def bench_split(driver, mkfiles, work, source, rounds, label):
    out = work / "split-out"
    fresh_dir(out)
    _, _, text = timed([driver, "split", source, f"{out}/"], stdout=subprocess.PIPE)
    files = int(re.search(r"files=(\d+)", text).group(1))
    mean = folder_bytes(out) // max(files, 1)
    log(f"{label}: {files} files, mean size {mean} bytes")
    clean = lambda: fresh_dir(out)
    jobs = {
        "mkfiles (floor)": (clean, [mkfiles, out, str(files), str(mean)]),
        "Ostrel split": (clean, [driver, "split", source, f"{out}/"]),
        "awk baseline": (clean, ["sh", PERF / "split_awk.sh", source, f"{out}/"]),
    }
    results = alternate(jobs, rounds)
    shutil.rmtree(out, ignore_errors=True)
    return ratio_rows(label, results, "mkfiles (floor)")


def bench_combine(driver, catdir, work, folder, rounds, label, with_cat):
    out = work / "combined.out"

    def clean():
        if out.exists():
            out.unlink()

    jobs = {
        "catdir (floor)": (clean, [catdir, folder, out]),
        "Ostrel combine": (clean, [driver, "combine", folder, out]),
    }
    if with_cat:
        jobs["cat"] = (clean, ["sh", "-c", f'cat "{folder}"/* > "{out}"'])
    results = alternate(jobs, rounds)
    clean()
    return ratio_rows(label, results, "catdir (floor)")


def line_end_folders(work, source):
    """Three folders holding the same events with CR LF, LF and lone-CR line ends."""
    folders = {}
    text = Path(source).read_bytes().replace(b"\r\n", b"\n")
    for name, end in (("CR LF", b"\r\n"), ("LF", b"\n"), ("lone CR", b"\r")):
        folder = work / f"ends-{name.replace(' ', '')}"
        if not folder.exists():
            folder.mkdir()
            (folder / "events.ics").write_bytes(text.replace(b"\n", end))
        folders[name] = folder
    return folders


def bench_line_ends(driver, work, source, rounds):
    out = work / "ends-combined.ics"

    def clean():
        if out.exists():
            out.unlink()

    folders = line_end_folders(work, source)
    size = (folders["CR LF"] / "events.ics").stat().st_size
    jobs = {f"Ostrel combine, {name}": (clean, [driver, "combine", folder, out])
            for name, folder in folders.items()}
    results = alternate(jobs, rounds)
    clean()
    return ratio_rows(f"combine {size / 1e6:.0f} MB, line ends", results, "Ostrel combine, CR LF")


def bench_pump(driver, work, source, rounds):
    out = work / "pump-out"
    clean = lambda: fresh_dir(out)
    jobs = {
        "no message pump": (clean, [driver, "split", source, f"{out}/"]),
        "pump busy 200 us per run": (clean, [driver, "split", source, f"{out}/", "--pump-us", "200"]),
    }
    results = alternate(jobs, rounds)
    rows = ratio_rows("split 100k, window messages", results, "no message pump")
    # The pump's own share of a run, which the noise of the two timings above can hide.
    clean()
    settle()
    wall, _, text = timed(jobs["pump busy 200 us per run"][1], stdout=subprocess.PIPE)
    runs = int(re.search(r"pump_runs=(\d+)", text).group(1))
    rows.append(f"| split 100k, window messages | pump ran {runs} times in {wall:.3f} s | "
                f"share {runs * 200e-6 / wall:.1%} | | |")
    shutil.rmtree(out, ignore_errors=True)
    return rows


def peak_memory(driver, work, cases):
    rows = []
    for label, cmd, cleanup in cases:
        _, _, text = timed(cmd, stdout=subprocess.PIPE)
        kb = int(re.search(r"maxrss_kb=(\d+)", text).group(1))
        rows.append(f"| {label} | {kb / 1024:.1f} MiB |")
        cleanup()
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", type=Path, default=ROOT / "build-bench")
    parser.add_argument("--work", type=Path, default=None, help="folder for data (kept between runs)")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--skip-1m", action="store_true", help="leave out the 1M-event memory runs")
    parser.add_argument("--only", choices=["split", "series", "combine", "line-ends", "pump", "memory"],
                        action="append",
                        help="run only these jobs (may be repeated)")
    args = parser.parse_args()
    wanted = lambda job: not args.only or job in args.only

    work = args.work or Path(tempfile.gettempdir()) / "ostrel-calfiles-bench"
    work.mkdir(parents=True, exist_ok=True)
    driver = build_driver(args.build.resolve())
    mkfiles, catdir = build_floors(work)

    lines = ["| job | tool | wall (median) | wall ratio | cpu (median) | cpu ratio |",
             "|---|---|---|---|---|---|"]
    if wanted("split") or wanted("memory"):
        c10k = generate(work, 10_000, "c10k.ics", seed=1)
    if wanted("split"):
        lines += bench_split(driver, mkfiles, work, c10k, args.rounds, "split 10k events")
    if wanted("split") or wanted("pump") or wanted("memory"):
        c100k = generate(work, 100_000, "c100k.ics", seed=2)
    if wanted("split"):
        lines += bench_split(driver, mkfiles, work, c100k, args.rounds, "split 100k events")
    if wanted("series") or wanted("memory"):
        s100k = with_overrides(work, 100_000, "s100k.ics", seed=9)
    if wanted("series"):
        lines += bench_split(driver, mkfiles, work, s100k, args.rounds, "split 100k events, 10% changed occurrences")
    if wanted("combine"):
        d1000 = generate(work, 100, "d1000x100", files=1000, seed=3)
        lines += bench_combine(driver, catdir, work, d1000, args.rounds, "combine 1000 x 100", True)
    if wanted("combine") or wanted("memory"):
        d100k = generate(work, 1, "d100kx1", files=100_000, seed=4)
    if wanted("combine"):
        lines += bench_combine(driver, catdir, work, d100k, max(3, args.rounds // 2), "combine 100k x 1", False)
    if wanted("line-ends"):
        c20k = generate(work, 20_000, "c20k.ics", seed=8)
        lines += bench_line_ends(driver, work, c20k, args.rounds)
    if wanted("pump"):
        lines += bench_pump(driver, work, c100k, args.rounds)
    print("\n".join(lines))
    if not wanted("memory"):
        return

    mem = ["| run | peak resident memory |", "|---|---|"]
    out = work / "mem-out"
    combined = work / "mem-combined.ics"
    cases = []
    sizes = [(10_000, c10k), (100_000, c100k)]
    series = [(10_000, with_overrides(work, 10_000, "s10k.ics", seed=10)), (100_000, s100k)]
    d10x1k = generate(work, 1_000, "d10x1k", files=10, seed=5)
    combine_sets = [("combine 10 x 1k events", d10x1k)]
    if not args.skip_1m:
        sizes.append((1_000_000, generate(work, 1_000_000, "c1m.ics", seed=6)))
        series.append((1_000_000, with_overrides(work, 1_000_000, "s1m.ics", seed=11)))
        combine_sets.append(("combine 10 x 100k events (1M)", generate(work, 100_000, "d10x100k", files=10, seed=7)))
    for count, source in sizes:
        cases.append((f"split {count // 1000}k events", [driver, "split", source, f"{out}/"],
                      lambda: shutil.rmtree(out, ignore_errors=True)))
    for count, source in series:
        cases.append((f"split {count // 1000}k events, 10% changed occurrences", [driver, "split", source, f"{out}/"],
                      lambda: shutil.rmtree(out, ignore_errors=True)))
    for label, folder in combine_sets + [("combine 100k files x 1 event", d100k)]:
        cases.append((label, [driver, "combine", folder, combined], lambda: combined.unlink()))
    for case in cases:
        if case[1][1] == "split":
            fresh_dir(out)
        mem += peak_memory(driver, work, [case])

    print()
    print("\n".join(mem))


if __name__ == "__main__":
    main()
