#!/usr/bin/env python3
"""The real program, whole process, against C floors run the same way.

    bench/orvel/run_bench.py [--orvel PATH] [--before PATH] [--store-library PATH] [--rounds N]
                             [--work DIR] [--skip-combine] [--skip-startup] [--skip-100k]
                             [--skip-split]

  - start-up: `Orvel --version` and `Orvel -x -2` (start-up and logon to the store, no task)
    against a minimal C program (prints one line) started the same way; the ratio is what a
    script that runs the program once per file pays for it;
  - combine: `Orvel -x 3 DIR -1 OUT` of 1000 files x 100 events against `catdir` of
    ../shared/perf (read and concatenate every file: the floor of any combiner), and the same
    for 100k files x 1 event unless --skip-combine;
  - split: `Orvel -x 2 FILE -1 DIR/` of one file of 100k events against `mkfiles` of
    ../shared/perf (create as many files of the pieces' mean size: the floor of any splitter),
    unless --skip-split.

--before names another build of the program (an earlier version, say): it then runs in every
round as well, and its ratio to this one is reported per job.

Runs are alternated (floor, ours, then the next round); medians of wall time are reported, and
of CPU time (user + system), which the other users of a shared machine disturb less. The
program runs in a temporary home (its settings, its error log and the store library's copy are
there), never the real one. Not part of ctest.
"""
import argparse
import shutil
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import benchrun  # noqa: E402
from benchrun import PERF, ROOT, compile_c, generate, log, timed  # noqa: E402

MINIMAL_C = '#include <stdio.h>\nint main(void) { puts("Ostrel 1.0.0.1"); return 0; }\n'


def compare(name, floor_cmd, ours_cmd, env, rounds, before=None, before_cmd=None):
    """floor_cmd and ours_cmd are lists; before_cmd, when given, is the earlier program's command."""
    runs = [("floor", floor_cmd), ("ours", ours_cmd)]
    if before_cmd:
        runs.append(("before", before_cmd))

    def measure(cmd):
        def run():
            if before:
                before()
            return timed(cmd, env)
        return run
    results = benchrun.alternate([(key, measure(cmd)) for key, cmd in runs], rounds)
    medians = {key: benchrun.medians(r) for key, r in results.items()}
    fw, ow = medians["floor"].wall, medians["ours"].wall
    fc, oc = medians["floor"].cpu, medians["ours"].cpu
    print(f"{name:34} floor {fw * 1000:8.2f} ms  Orvel {ow * 1000:8.2f} ms  ratio {ow / fw:6.2f}x"
          f"   (cpu: {fc * 1000:7.2f} / {oc * 1000:7.2f} ms, {oc / max(fc, 1e-9):5.2f}x)", flush=True)
    if before_cmd:
        bw, bc = medians["before"].wall, medians["before"].cpu
        print(f"{'':34} before {bw * 1000:7.2f} ms  ratio to floor {bw / fw:6.2f}x  now / before {ow / bw:5.2f}x"
              f"   (cpu: {bc * 1000:7.2f} ms, now / before {oc / max(bc, 1e-9):5.2f}x)", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--orvel", default=str(ROOT / "build" / "app" / "Orvel"))
    parser.add_argument("--before", default=None, help="an earlier build of the program, run alternated as well")
    parser.add_argument("--store-library", default=str(ROOT / "build" / "store" / "vexre64.so"))
    parser.add_argument("--rounds", type=int, default=21)
    parser.add_argument("--work", default=None)
    parser.add_argument("--skip-combine", action="store_true")
    parser.add_argument("--skip-startup", action="store_true")
    parser.add_argument("--skip-100k", action="store_true", help="leave out the combine of 100k one-event files")
    parser.add_argument("--skip-split", action="store_true", help="leave out the split of 100k events")
    args = parser.parse_args()

    work = Path(args.work) if args.work else Path(tempfile.mkdtemp(prefix="ostrel-orvel-bench-"))
    work.mkdir(parents=True, exist_ok=True)
    home = work / "home"
    env = benchrun.isolated_env(home)
    if Path(args.store_library).exists():
        benchrun.install_store_library(args.store_library, home)
    else:
        log(f"no store library at {args.store_library}: -x -2 runs without one")
    orvel = args.orvel
    earlier = args.before

    def with_before(cmd):
        return [earlier] + cmd[1:] if earlier else None

    if not args.skip_startup:
        (work / "minimal.c").write_text(MINIMAL_C)
        compile_c(work / "minimal.c", work / "minimal")
        # The first run makes the settings folder, the store and config.xml; not measured.
        timed([orvel, "-x", "-2"], env)
        for name, cmd in (("start-up: --version", [orvel, "--version"]), ("start-up: -x -2", [orvel, "-x", "-2"])):
            compare(name, [str(work / "minimal")], cmd, env, args.rounds, before_cmd=with_before(cmd))

    if not args.skip_combine:
        compile_c(PERF / "catdir.c", work / "catdir")
        jobs = [("combine 1000 files x 100 events", 100, 1000, max(5, args.rounds // 3))]
        if not args.skip_100k:
            jobs.append(("combine 100k files x 1 event", 1, 100000, 5))
        for name, events, files, rounds in jobs:
            source = work / f"in-{events}x{files}"
            if not source.exists():
                log(f"generating {files} files x {events} events ...")
                generate(events, source, files)
            out = work / "out.ics"

            def remove_out():
                if out.exists():
                    out.unlink()
            cmd = [orvel, "-x", "3", str(source) + "/", "-1", str(out)]
            compare(name, [str(work / "catdir"), str(source), str(out)], cmd, env, rounds, before=remove_out,
                    before_cmd=with_before(cmd))

    if not args.skip_split:
        compile_c(PERF / "mkfiles.c", work / "mkfiles")
        source = work / "split-100k.ics"
        if not source.exists():
            log("generating one file of 100k events ...")
            generate(100000, source)
        pieces = work / "pieces"
        # The floor writes as many files as the split makes, of the pieces' mean size.
        pieces.mkdir(exist_ok=True)
        timed([orvel, "-x", "2", str(source), "-1", str(pieces) + "/"], env)
        made = list(pieces.iterdir())
        mean = sum(f.stat().st_size for f in made) // max(len(made), 1)

        def empty_pieces():
            shutil.rmtree(pieces, ignore_errors=True)
            pieces.mkdir()
        cmd = [orvel, "-x", "2", str(source), "-1", str(pieces) + "/"]
        compare(f"split 100k events ({len(made)} files)", [str(work / "mkfiles"), str(pieces), str(len(made)),
                                                          str(mean)],
                cmd, env, 5, before=empty_pieces, before_cmd=with_before(cmd))
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
