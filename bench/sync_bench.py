#!/usr/bin/python3
"""Sync benchmark: tessaly /start in mode "Sync PS3 -> PC" against lftp's mirror, on the same console
simulator and the same large sample tree (about 53,000 files), each first into an empty folder and then once
more with nothing to do. Prints wall time, peak memory and the commands sent (per folder and per file, from
the simulator's command log) of every run; exits non-zero when a run fails or a mirror differs from the
console.

Usage: bench/sync_bench.py BUILD_DIR [--seed N] [--work DIR] [--runs N]
BUILD_DIR should be a Release build (cmake -DCMAKE_BUILD_TYPE=Release); the tree is generated once into
the work folder (default BUILD_DIR/bench-sync) and kept for later runs.
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SIM = os.path.join(HERE, "..", "tools", "console-sim", "console_sim.py")
SERVE = os.path.join(HERE, "sim_passive.py")  # the simulator, its passive ports above the ephemeral range
PYTHON = "/usr/bin/python3"

sys.path.insert(0, HERE)
import ftp_commands  # noqa: E402
import loopback  # noqa: E402


def tree_stats(root):
    files = size = 0
    for d, _, names in os.walk(root):
        for n in names:
            files += 1
            size += os.path.getsize(os.path.join(d, n))
    return files, size


def same_tree(a, b):
    """Every file of a also in b with the same bytes (sizes compared first, then contents)."""
    for d, _, names in os.walk(a):
        for n in names:
            pa = os.path.join(d, n)
            pb = os.path.join(b, os.path.relpath(pa, a))
            if not os.path.isfile(pb) or os.path.getsize(pa) != os.path.getsize(pb):
                return "missing or different size: " + os.path.relpath(pa, a)
            with open(pa, "rb") as fa, open(pb, "rb") as fb:
                if fa.read() != fb.read():
                    return "different contents: " + os.path.relpath(pa, a)
    return None


def timed(argv, env=None, log=None):
    """Runs a program; (exit code, seconds, peak RSS in MB as the system accounts the finished child)."""
    with open(log, "wb") as out:
        start = time.monotonic()
        proc = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, env=env)
        _, status, usage = os.wait4(proc.pid, 0)
        seconds = time.monotonic() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    return proc.returncode, seconds, usage.ru_maxrss / 1024.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--work")
    ap.add_argument("--runs", type=int, default=1, help="repeat each measurement, keep the best")
    args = ap.parse_args()

    build = os.path.abspath(args.build)
    program = os.path.join(build, "src", "tessaly")
    if not os.access(program, os.X_OK):
        sys.exit("sync_bench: %s is missing" % program)
    work = os.path.abspath(args.work or os.path.join(build, "bench-sync"))
    console = os.path.join(work, "console-%d" % args.seed)
    if not os.path.isfile(os.path.join(console, ".complete")):
        shutil.rmtree(console, ignore_errors=True)
        os.makedirs(console)
        subprocess.check_call([PYTHON, SIM, "--generate", console, "--seed", str(args.seed), "--scale", "large"])
        open(os.path.join(console, ".complete"), "w").close()
    files, size = tree_stats(os.path.join(console, "dev_hdd0"))
    folders = 1 + sum(len(dirs) for _, dirs, _ in os.walk(os.path.join(console, "dev_hdd0")))
    print("tree: %d files, %d folders, %.1f MB (seed %d)" % (files, folders, size / 1e6, args.seed))

    command_log = os.path.join(work, "commands.log")
    if os.path.exists(command_log):
        os.remove(command_log)
    sim = subprocess.Popen([PYTHON, SERVE, "--root", console, "--command-log", command_log], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL)
    try:
        line = sim.stdout.readline().decode()
        if not line.startswith("PORT "):
            sys.exit("sync_bench: the simulator did not start")
        port = int(line.split()[1])

        profile = os.path.join(work, "profile")
        results = {}
        commands = {}
        failures = []

        def log_size():
            return os.path.getsize(command_log) if os.path.exists(command_log) else 0

        def settled():
            """The log's size once the last client's last commands are in."""
            size = log_size()
            for _ in range(20):
                time.sleep(0.05)
                if log_size() == size:
                    break
                size = log_size()
            return size

        def tessaly_run(target, label):
            shutil.rmtree(profile, ignore_errors=True)
            for sub in ("home", "config/Tessaly", "data", "app"):
                os.makedirs(os.path.join(profile, sub))
            with open(os.path.join(profile, "config", "Tessaly", "Tessaly.ini"), "w") as f:
                f.write("[Settings]\nLocalPath=%s\nSyncMode=2\n\n[LastFolders]\nServerAddress=127.0.0.1\n"
                        "ServerPort=%d\nCount=1\n0001f=/dev_hdd0/\n0001s=11\n" % (target, port))
            env = dict(os.environ)
            for k in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
                env.pop(k, None)
            env.update(HOME=os.path.join(profile, "home"), XDG_CONFIG_HOME=os.path.join(profile, "config"),
                       XDG_DATA_HOME=os.path.join(profile, "data"), TESSALY_APP_PATH=os.path.join(profile, "app"),
                       XDG_CACHE_HOME=os.path.join(profile, "cache"))
            return timed([program, "/start"], env=env, log=os.path.join(work, label + ".log"))

        def lftp_run(target, label):
            script = ("set cmd:fail-exit yes; set net:max-retries 1; set ftp:passive-mode on; "
                      "open -u root,bench -p %d 127.0.0.1; mirror /dev_hdd0 %s/dev_hdd0" % (port, target))
            return timed(["lftp", "-c", script], log=os.path.join(work, label + ".log"))

        for name, run in (("tessaly", tessaly_run), ("lftp", lftp_run)):
            for phase in ("first", "no-change"):
                best = None
                for attempt in range(args.runs):
                    target = os.path.join(work, "mirror-" + name)
                    if phase == "first":
                        shutil.rmtree(target, ignore_errors=True)
                        os.makedirs(target)
                    loopback.drain()
                    start = settled()
                    rc, seconds, mb = run(target, "%s-%s" % (name, phase))
                    end = settled()
                    with open(command_log, "rb") as f:
                        f.seek(start)
                        counts = ftp_commands.count(f.read(end - start))
                    if rc != 0:
                        failures.append("%s %s run: exit code %d" % (name, phase, rc))
                    if best is None or seconds < best[0]:
                        best = (seconds, mb)
                        commands[(name, phase)] = counts
                    if phase == "first" and attempt + 1 < args.runs:
                        continue
                results[(name, phase)] = best
                if phase == "first":
                    problem = same_tree(os.path.join(console, "dev_hdd0"), os.path.join(target, "dev_hdd0"))
                    if problem:
                        failures.append("%s mirror: %s" % (name, problem))

        print("%-10s %-10s %10s %12s %10s" % ("program", "run", "seconds", "peak MB", "commands"))
        for (name, phase), (seconds, mb) in results.items():
            print("%-10s %-10s %10.2f %12.1f %10d" % (name, phase, seconds, mb, commands[(name, phase)].total))
        print()
        print("commands per folder (%d folders) and per file (%d files):" % (folders, files))
        for (name, phase), c in commands.items():
            print("  %-8s %-10s folder: %s" % (name, phase, ftp_commands.per(c.folder, folders)))
            print("  %-8s %-10s file:   %s" % ("", "", ftp_commands.per(c.file, files)))
        print()
        for phase in ("first", "no-change"):
            t, l = results[("tessaly", phase)][0], results[("lftp", phase)][0]
            print("%s run: tessaly %.2f s, lftp %.2f s (%s)" % (phase, t, l, "ok" if t <= l else "SLOWER"))
        for f in failures:
            print("FAILED: " + f)
        return 1 if failures else 0
    finally:
        sim.terminate()
        sim.wait()


if __name__ == "__main__":
    sys.exit(main())
