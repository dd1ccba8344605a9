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


def python():
    return "/usr/bin/python3" if Path("/usr/bin/python3").exists() else sys.executable


def generate(events, out):
    subprocess.run([python(), str(PERF / "gen_calendar.py"), str(events), str(out)], check=True,
                   stdout=subprocess.DEVNULL)


def start_server(folder):
    proc = subprocess.Popen([python(), "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory", str(folder),
                             "0"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = proc.stdout.readline()   # "Serving HTTP on 127.0.0.1 port N (http://127.0.0.1:N/) ..."
    port = int(line.split(" port ")[1].split()[0])
    return proc, port


def measured(orvel, address, env, profile):
    # wait4 on the child gives its own peak resident set and CPU times.
    if profile.exists():
        profile.unlink()
    start = time.perf_counter()
    proc = subprocess.Popen([orvel, "-x", "4", CALENDAR, "-1", address], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, env=env)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        raise SystemExit(f"the import of {address} failed ({code}): {err.strip()}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0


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
    (home / "config" / "Vexora").mkdir(parents=True, exist_ok=True)
    (home / "tmp").mkdir(parents=True, exist_ok=True)
    shutil.copy(args.store_library, home / "config" / "Vexora" / "vexre64.so")
    profile = home / "profile.vexstore"
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LD_DEBUG", "http_proxy", "https_proxy"):
        env.pop(name, None)
    env.update(HOME=str(home / "home"), XDG_CONFIG_HOME=str(home / "config"), XDG_DATA_HOME=str(home / "data"),
               XDG_CACHE_HOME=str(home / "cache"), TMPDIR=str(home / "tmp"), VEXSTORE_PROFILE=str(profile))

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
    results = {mb: [] for mb in sizes}
    try:
        for _ in range(args.rounds):
            for mb in sizes:
                name, _ = files[mb]
                log(f"importing {name} ...")
                results[mb].append(measured(args.orvel, f"http://127.0.0.1:{port}/{name}", env, profile))
    finally:
        server.terminate()
        server.wait()

    rows = {}
    for mb in sizes:
        events = files[mb][1]
        wall = statistics.median(r[0] for r in results[mb])
        cpu = statistics.median(r[1] for r in results[mb])
        peak = statistics.median(r[2] for r in results[mb])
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
