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
import shutil
import sys
import tempfile
from statistics import median
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import benchrun  # noqa: E402
from benchrun import CALENDAR, PERF, ROOT, log, timed  # noqa: E402


class Build:
    """One build of the program and its store library, in a home of its own."""

    def __init__(self, name, orvel, library, work):
        self.name = name
        self.orvel = orvel
        self.home = work / f"home-{name}"
        benchrun.install_store_library(library, self.home)
        self.tmp = self.home / "tmp"
        self.tmp.mkdir(exist_ok=True)

    def env(self, profile):
        return benchrun.isolated_env(self.home, TMPDIR=self.tmp, VEXSTORE_PROFILE=profile, TZ="UTC")

    def fresh_profile(self, copy_of=None):
        profile = self.home / "profile.vexstore"
        for suffix in ("", "-wal", "-shm", ".log"):
            Path(str(profile) + suffix).unlink(missing_ok=True)
        if copy_of:
            shutil.copy(copy_of, profile)
        return profile

    def import_cmd(self, source, mode):
        return [self.orvel, "-x", "0", CALENDAR, "-1", str(source) + "/", str(mode)]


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
    benchrun.compile_c(PERF / "mkfiles.c", work / "mkfiles")

    per_piece = {}  # (build, size) -> microseconds of CPU per piece
    for size in args.sizes:
        source = work / f"source-{size}"
        source.mkdir(exist_ok=True)
        calendar = source / "calendar.ics"
        if not calendar.exists():
            log(f"generating {size} events ...")
            benchrun.generate(size, calendar)
        piece_size = calendar.stat().st_size // size
        floor_dir = work / "floor"

        def floor():
            shutil.rmtree(floor_dir, ignore_errors=True)
            floor_dir.mkdir()
            made = timed([str(work / "mkfiles"), str(floor_dir), str(size), str(piece_size)])
            removed = timed(["rm", "-rf", str(floor_dir)])
            return benchrun.Run(made.wall + removed.wall, made.cpu + removed.cpu, made.peak)

        def importing(b):
            return lambda: timed(b.import_cmd(source, 0), b.env(b.fresh_profile()))
        results = benchrun.alternate([("floor", floor)] + [(b.name, importing(b)) for b in builds], args.rounds)
        floor_run = benchrun.medians(results["floor"])
        print(f"Import of {size} events into an empty store ({args.rounds} rounds, medians)")
        print(f"  {'floor (mkfiles + rm)':24} wall {floor_run.wall:7.2f} s  cpu {floor_run.cpu:7.2f} s")
        for b in builds:
            run = benchrun.medians(results[b.name])
            wall, cpu = run.wall, run.cpu
            peak = max(r.peak for r in results[b.name])
            per_piece[(b.name, size)] = cpu / size * 1e6
            print(f"  {b.name:24} wall {wall:7.2f} s  cpu {cpu:7.2f} s  {size / wall:8.0f} events/s  "
                  f"{cpu / size * 1e6:6.1f} us cpu per piece  ratio to floor wall {wall / floor_run.wall:5.2f}x "
                  f"cpu {cpu / max(floor_run.cpu, 1e-9):5.2f}x  peak {peak:6.1f} MB", flush=True)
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

                def importing_over(held, b, mode):
                    return lambda: timed(b.import_cmd(source, mode), b.env(b.fresh_profile(copy_of=held)))
                results = benchrun.alternate([(mode, importing_over(held, b, mode)) for mode in (0, 1)],
                                             args.rounds)
                cpu = {mode: [r.cpu for r in runs] for mode, runs in results.items()}
                wall = {mode: [r.wall for r in runs] for mode, runs in results.items()}
                held.unlink()
                print(f"  {b.name:10} mode 0 cpu {median(cpu[0]):7.2f} s  mode 1 cpu {median(cpu[1]):7.2f} s  "
                      f"mode 1 / mode 0: cpu {median(cpu[1]) / median(cpu[0]):.2f}  "
                      f"wall {median(wall[1]) / median(wall[0]):.2f}", flush=True)
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
