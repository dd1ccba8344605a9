"""What the whole-process benchmarks share: running a program once and measuring it, running
several of them in turn round by round, medians, the floors' C programs, the calendar generator
of ../shared/perf and a home of the benchmark's own for the program.

A script of bench/ takes it with
    sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
    import benchrun
"""
import os
import shutil
import statistics
import subprocess
import sys
import time
from collections import namedtuple
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
PERF = ROOT / ".." / "shared" / "perf"
CALENDAR = "\\\\Personal Folders\\Calendar"

# One run: wall and CPU (user + system) seconds, and the peak resident memory in MB, which
# wait4 gives for the child alone.
Run = namedtuple("Run", "wall cpu peak")


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def python():
    return "/usr/bin/python3" if Path("/usr/bin/python3").exists() else sys.executable


def timed(cmd, env=None, what=None):
    """Runs cmd to its end and measures it; a failure ends the benchmark with its error output
    (`what` names the run in that message, the command by default)."""
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    # Read before waiting: a program that writes much to standard error must not stall on it.
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise SystemExit(f"{what or ' '.join(map(str, cmd))} failed ({proc.returncode}): {err.strip()}")
    return Run(wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0)


def alternate(jobs, rounds):
    """jobs: (key, measure) pairs, measure() running once and returning a Run. They run in turn,
    round by round, so that what disturbs a shared machine falls on all of them alike.
    Returns {key: [Run, ...]}."""
    results = {key: [] for key, _ in jobs}
    for _ in range(rounds):
        for key, measure in jobs:
            results[key].append(measure())
    return results


def medians(runs):
    """The medians of wall time, CPU time and peak memory of some runs, as a Run."""
    return Run(statistics.median(r.wall for r in runs), statistics.median(r.cpu for r in runs),
               statistics.median(r.peak for r in runs))


def compile_c(source, out):
    cc = shutil.which("cc") or shutil.which("gcc") or shutil.which("clang")
    if not cc:
        raise SystemExit("no C compiler for the floors")
    subprocess.run([cc, "-O2", "-o", str(out), str(source)], check=True)


def generate(events, out, files=None):
    """A calendar of `events` events by gen_calendar.py, or a folder of `files` such files."""
    cmd = [python(), str(PERF / "gen_calendar.py"), str(events), str(out)]
    if files is not None:
        cmd += ["--files", str(files)]
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)


def isolated_env(home, drop=(), **extra):
    """This environment with the program kept in `home` (its settings, its error log, the store
    library's copy), away from the real home and from any display; `drop` names more variables
    to leave out, `extra` sets more."""
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LD_DEBUG", *drop):
        env.pop(name, None)
    env.update(HOME=str(home / "home"), XDG_CONFIG_HOME=str(home / "config"),
               XDG_DATA_HOME=str(home / "data"), XDG_CACHE_HOME=str(home / "cache"))
    env.update({name: str(value) for name, value in extra.items()})
    return env


def install_store_library(library, home):
    """Copies the store library to where the program looks for it in `home`."""
    (home / "config" / "Vexora").mkdir(parents=True, exist_ok=True)
    shutil.copy(library, home / "config" / "Vexora" / "vexre64.so")
