#!/usr/bin/env python3
"""The file import (task 0) of the real program, whole process, against floors run the same way.

    bench/import/run_import.py [--orvel PATH] [--store-library PATH]
                               [--baseline-orvel PATH] [--baseline-store-library PATH]
                               [--sizes 10000 100000] [--rounds N] [--skip-modes] [--work DIR]

For each size, one calendar of that many events from ../shared/perf/gen_calendar.py, imported
into an empty store by `Orvel -x 0` (split into pieces, one Import and one Save per piece, the
temporary folder removed), alternated round by round with its floor:
  - floor: `mkfiles` of ../shared/perf making as many files of the pieces' mean size (the least
    any import through piece files pays before it reads a byte), and the folder removed again;
  - with --baseline-*: another build of the program and library (say, of an older commit) in the
    same rounds, so that before and after are measured side by side.
Reported: medians of wall and CPU time (user + system; other users of a shared machine disturb
it less), the ratio to the floor, microseconds per piece and the per-piece ratio between the
sizes (flat is 1.0), and the peak resident memory of the import process.

Then, unless --skip-modes: the duplicate modes over a store that already holds the events
(the same store file copied before every run): mode 1 (replace) against mode 0 (add), alternated.

The program runs in a temporary home (its settings and the library's copy are there), never the
real one. Not part of ctest.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
PERF = ROOT / ".." / "shared" / "perf"
CALENDAR = "\\\\Personal Folders\\Calendar"


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def timed(cmd, env):
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, env=env)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        raise SystemExit(f"failed ({code}): {' '.join(map(str, cmd))}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


class Build:
    """One build of the program and its store library, in a home of its own."""

    def __init__(self, name, orvel, library, work):
        self.name = name
        self.orvel = orvel
        self.home = work / f"home-{name}"
        (self.home / "config" / "Vexora").mkdir(parents=True, exist_ok=True)
        shutil.copy(library, self.home / "config" / "Vexora" / "vexre64.so")
        self.tmp = self.home / "tmp"
        self.tmp.mkdir(exist_ok=True)

    def env(self, profile):
        env = dict(os.environ)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LD_DEBUG"):
            env.pop(name, None)
        env.update(HOME=str(self.home / "home"), XDG_CONFIG_HOME=str(self.home / "config"),
                   XDG_DATA_HOME=str(self.home / "data"), XDG_CACHE_HOME=str(self.home / "cache"),
                   TMPDIR=str(self.tmp), VEXSTORE_PROFILE=str(profile), TZ="UTC")
        return env

    def fresh_profile(self, copy_of=None):
        profile = self.home / "profile.vexstore"
        for suffix in ("", "-wal", "-shm", ".log"):
            Path(str(profile) + suffix).unlink(missing_ok=True)
        if copy_of:
            shutil.copy(copy_of, profile)
        return profile

    def import_cmd(self, source, mode):
        return [self.orvel, "-x", "0", CALENDAR, "-1", str(source) + "/", str(mode)]


def median(values):
    return statistics.median(values)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--orvel", default=str(ROOT / "build" / "app" / "Orvel"))
    parser.add_argument("--store-library", default=str(ROOT / "build" / "store" / "vexre64.so"))
    parser.add_argument("--baseline-orvel")
    parser.add_argument("--baseline-store-library")
    parser.add_argument("--sizes", type=int, nargs="+", default=[10000, 100000])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--skip-modes", action="store_true")
    parser.add_argument("--work")
    args = parser.parse_args()

    work = Path(args.work) if args.work else Path(tempfile.mkdtemp(prefix="ostrel-import-bench-"))
    work.mkdir(parents=True, exist_ok=True)
    builds = [Build("current", args.orvel, args.store_library, work)]
    if args.baseline_orvel:
        builds.insert(0, Build("baseline", args.baseline_orvel,
                               args.baseline_store_library or args.store_library, work))
    cc = shutil.which("cc") or shutil.which("gcc") or shutil.which("clang")
    if not cc:
        raise SystemExit("no C compiler for the floor")
    subprocess.run([cc, "-O2", "-o", str(work / "mkfiles"), str(PERF / "mkfiles.c")], check=True)
    python = "/usr/bin/python3" if Path("/usr/bin/python3").exists() else sys.executable

    per_piece = {}  # (build, size) -> microseconds of CPU per piece
    for size in args.sizes:
        source = work / f"source-{size}"
        source.mkdir(exist_ok=True)
        calendar = source / "calendar.ics"
        if not calendar.exists():
            log(f"generating {size} events ...")
            subprocess.run([python, str(PERF / "gen_calendar.py"), str(size), str(calendar)], check=True,
                           stdout=subprocess.DEVNULL)
        piece_size = calendar.stat().st_size // size
        floor_dir = work / "floor"
        results = {"floor": []}
        for b in builds:
            results[b.name] = []
        for _ in range(args.rounds):
            shutil.rmtree(floor_dir, ignore_errors=True)
            floor_dir.mkdir()
            wall, cpu, rss = timed([str(work / "mkfiles"), str(floor_dir), str(size), str(piece_size)], os.environ)
            rm_wall, rm_cpu, _ = timed(["rm", "-rf", str(floor_dir)], os.environ)
            results["floor"].append((wall + rm_wall, cpu + rm_cpu, rss))
            for b in builds:
                profile = b.fresh_profile()
                results[b.name].append(timed(b.import_cmd(source, 0), b.env(profile)))
        floor_wall = median([r[0] for r in results["floor"]])
        floor_cpu = median([r[1] for r in results["floor"]])
        print(f"Import of {size} events into an empty store ({args.rounds} rounds, medians)")
        print(f"  {'floor (mkfiles + rm)':24} wall {floor_wall:7.2f} s  cpu {floor_cpu:7.2f} s")
        for b in builds:
            wall = median([r[0] for r in results[b.name]])
            cpu = median([r[1] for r in results[b.name]])
            rss = max(r[2] for r in results[b.name])
            per_piece[(b.name, size)] = cpu / size * 1e6
            print(f"  {b.name:24} wall {wall:7.2f} s  cpu {cpu:7.2f} s  {size / wall:8.0f} events/s  "
                  f"{cpu / size * 1e6:6.1f} us cpu per piece  ratio to floor wall {wall / floor_wall:5.2f}x "
                  f"cpu {cpu / max(floor_cpu, 1e-9):5.2f}x  peak {rss / 1024:6.1f} MB", flush=True)
    if len(args.sizes) > 1:
        small, large = min(args.sizes), max(args.sizes)
        for b in builds:
            print(f"  {b.name}: cpu per piece {large} / {small}: "
                  f"{per_piece[(b.name, large)] / per_piece[(b.name, small)]:.2f}")

    if not args.skip_modes:
        for size in args.sizes:
            source = work / f"source-{size}"
            print(f"Import of {size} events into a store that holds them already ({args.rounds} rounds)")
            for b in builds:
                # The store holding the events, made once and copied before every run.
                held = work / f"held-{b.name}-{size}.vexstore"
                profile = b.fresh_profile()
                timed(b.import_cmd(source, 0), b.env(profile))
                shutil.copy(profile, held)
                cpu = {0: [], 1: []}
                wall = {0: [], 1: []}
                for _ in range(args.rounds):
                    for mode in (0, 1):
                        profile = b.fresh_profile(copy_of=held)
                        w, c, _ = timed(b.import_cmd(source, mode), b.env(profile))
                        wall[mode].append(w)
                        cpu[mode].append(c)
                held.unlink()
                print(f"  {b.name:10} mode 0 cpu {median(cpu[0]):7.2f} s  mode 1 cpu {median(cpu[1]):7.2f} s  "
                      f"mode 1 / mode 0: cpu {median(cpu[1]) / median(cpu[0]):.2f}  "
                      f"wall {median(wall[1]) / median(wall[0]):.2f}", flush=True)
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
