#!/usr/bin/env python3
"""The internet import (task 4) of the real program, whole process, at two body sizes.

    bench/import/run_web_bench.py [--orvel PATH] [--store-library PATH] [--sizes 10,500]
                                  [--rounds N] [--work DIR]

A loopback http server (Python's, in a child process) serves calendars of about each size in MB
made by ../shared/perf/gen_calendar.py; `Orvel -x 4` imports each into an empty store in a
temporary home. Reported per size: events, wall and CPU time, time per event, peak memory of the
program (the kernel's maximum resident set size of the process); then the ratios of the largest
size to the smallest: peak memory (target: within 1.2x) and time per event (target: flat).
Sizes run alternated, smallest first, `--rounds` times (medians). Not part of ctest.
"""
import argparse
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import benchrun  # noqa: E402
from benchrun import CALENDAR, PERF, ROOT, generate, log, python  # noqa: E402


def start_server(folder):
    proc = subprocess.Popen([python(), "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory", str(folder),
                             "0"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = proc.stdout.readline()   # "Serving HTTP on 127.0.0.1 port N (http://127.0.0.1:N/) ..."
    port = int(line.split(" port ")[1].split()[0])
    return proc, port


def measured(orvel, address, env, profile):
    if profile.exists():
        profile.unlink()
    return benchrun.timed([orvel, "-x", "4", CALENDAR, "-1", address], env, what=f"the import of {address}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--orvel", default=str(ROOT / "build" / "app" / "Orvel"))
    parser.add_argument("--store-library", default=str(ROOT / "build" / "store" / "vexre64.so"))
    parser.add_argument("--sizes", default="10,500", help="body sizes in MB, comma-separated")
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--work", default=None)
    args = parser.parse_args()
    if not (PERF / "gen_calendar.py").exists():
        raise SystemExit(f"{PERF} is missing: nothing to generate the calendars with")

    work = Path(args.work) if args.work else Path(tempfile.mkdtemp(prefix="ostrel-web-bench-"))
    work.mkdir(parents=True, exist_ok=True)
    home = work / "home"
    served = work / "served"
    served.mkdir(exist_ok=True)
    (home / "tmp").mkdir(parents=True, exist_ok=True)
    benchrun.install_store_library(args.store_library, home)
    profile = home / "profile.vexstore"
    env = benchrun.isolated_env(home, drop=("http_proxy", "https_proxy"), TMPDIR=home / "tmp",
                                VEXSTORE_PROFILE=profile)

    # The mean event size, from a sample, sets the number of events per size.
    sample = work / "sample.ics"
    generate(2000, sample)
    per_event = sample.stat().st_size / 2000
    sizes = sorted(int(s) for s in args.sizes.split(","))
    files = {}
    for mb in sizes:
        events = max(1, int(mb * 1_000_000 / per_event))
        target = served / f"cal-{mb}.ics"
        if not target.exists():
            log(f"generating {mb} MB ({events} events) ...")
            generate(events, target)
        files[mb] = (target.name, events)

    server, port = start_server(served)
    try:
        def importing(name):
            def run():
                log(f"importing {name} ...")
                return measured(args.orvel, f"http://127.0.0.1:{port}/{name}", env, profile)
            return run
        results = benchrun.alternate([(mb, importing(files[mb][0])) for mb in sizes], args.rounds)
    finally:
        server.terminate()
        server.wait()

    rows = {}
    for mb in sizes:
        events = files[mb][1]
        wall, cpu, peak = benchrun.medians(results[mb])
        rows[mb] = (events, wall, cpu, peak)
        print(f"{mb:5} MB body  {events:8} events  wall {wall:8.2f} s  cpu {cpu:8.2f} s  "
              f"{wall / events * 1e6:7.1f} us/event (cpu {cpu / events * 1e6:6.1f})  peak {peak:8.1f} MB", flush=True)
    small, large = rows[sizes[0]], rows[sizes[-1]]
    print(f"{sizes[-1]} MB / {sizes[0]} MB: peak memory {large[3] / small[3]:.2f}x (target within 1.20x), "
          f"time per event {(large[1] / large[0]) / (small[1] / small[0]):.2f}x, "
          f"CPU per event {(large[2] / large[0]) / (small[2] / small[0]):.2f}x (target flat)", flush=True)
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
