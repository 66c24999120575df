#!/usr/bin/python3
"""Peer benchmark: tessaly /start against lftp mirror and rclone copy (and the curl tool for big files), on
the console simulator, with the same data for every program.

Data sets, from the simulator's generator and a seed (kept in the work folder for later calls):
  console      --scale console: 1,536 files, 782 MiB, sized like a console's (a few big files, many small
               saves and trophies); five empty USRDIR/cache folders added, as games leave them
  small-files  --scale small-files: 5,000 files of 4 KiB
  big-files    --scale big-files: 4 files of 256 MiB
  large        --scale large: the large tree (52,861 files)
  scale        --entries 5,000, 20,000 and 100,000, and the large tree: Tessaly alone, time per 1,000 entries
               and peak memory, first run and nothing changed
  console-like small-files and console on a simulator that costs what a console on the LAN costs (preset
               "console": 1 ms per command, 30 MB/s for all transfers together, at most two at once):
               Tessaly C=2 against lftp --parallel=2 and against the limit (the round trips needed / two
               transfer slots x the delay, and the bytes / the rate)

Each case runs as rounds; a round starts one simulator, then every program in turn (A B C A B C ...):
download into an empty folder, then the same again with nothing changed; upload into an emptied console
folder, then again. Tessaly runs "Sync PS3 -> PC" and "Sync PC -> PS3" in a profile of its own, once per
value of its Connections setting. Every run's result is compared byte for byte with the served data. The
simulator's command log gives the commands each run sent, per folder and per file.

Prints markdown tables (medians over the rounds; ratios are medians of the per-round ratios Tessaly/peer),
the targets met or missed, and the faults seen; the same report goes to WORK/report.md.

Usage: bench/peer_bench.py BUILD_DIR [--work DIR] [--scratch DIR] [--sets console,small-files,big-files,large,
                          scale,console-like] [--rounds N] [--large-rounds N] [--connections 1,4] [--seed N] [--timeout S]
       bench/peer_bench.py - --report-from WORK/results.json
BUILD_DIR should be a Release build. The work folder (default /tmp/tessaly-peer-bench) keeps the sets (about
3 GiB); the programs write under --scratch (default /dev/shm when it has room, else the work folder). The
defaults take about an hour.
"""

import argparse
import collections
import datetime
import hashlib
import json
import os
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
SIM_DIR = os.path.join(SOURCE, "tools", "console-sim")
SIM = os.path.join(SIM_DIR, "console_sim.py")
SERVE = os.path.join(HERE, "sim_passive.py")  # the simulator, its passive ports above the ephemeral range
PYTHON = "/usr/bin/python3"
PASSWORD = "bench"  # the simulator takes any password for root

sys.path.insert(0, HERE)
import ftp_commands  # noqa: E402
import loopback  # noqa: E402

MiB = 1024 * 1024

# The console-like server: the simulator's "console" preset, its figures named here for the limit.
CONSOLE_DELAY_MS = 1.0
CONSOLE_RATE = 30e6  # bytes per second, all transfers together
CONSOLE_SLOTS = 2    # transfers at once
CONSOLE_LIKE_ARGS = ["--preset", "console", "--reply-delay-ms", str(CONSOLE_DELAY_MS), "--rate", str(int(CONSOLE_RATE)),
                     "--max-transfers", str(CONSOLE_SLOTS)]
CONSOLE_LIKE_SETS = ("small-files", "console")
CONSOLE_LIKE = "console-like"
SCALE_ENTRIES = "5000,20000,large,100000"  # --entries N sets, and the large tree (about 58,000 entries)

SETS = {
    "console": "console set",
    "small-files": "5,000 × 4 KiB",
    "big-files": "4 × 256 MiB",
    "large": "large tree",
}
# Estimated bytes on disk, for the free-space check.
SET_BYTES = {"console": 800 * MiB, "small-files": 40 * MiB, "big-files": 1030 * MiB, "large": 480 * MiB,
             5000: 30 * MiB, 20000: 110 * MiB, 100000: 550 * MiB}


def log(text):
    print(text, flush=True)


# ---------------------------------------------------------------- processes

class Children:
    """Every process we start, so that an interrupt or a failure ends them all (each by its own id)."""

    def __init__(self):
        self.running = set()

    def stop(self, proc, grace=10):
        if proc.poll() is None:
            try:
                os.killpg(proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                proc.wait(grace)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                proc.wait()
        self.running.discard(proc)

    def stop_all(self):
        for proc in list(self.running):
            self.stop(proc, grace=3)


CHILDREN = Children()


def timed(argv, env, out_path, timeout, cwd=None):
    """Runs a program in its own process group: (exit code or None on time-out, seconds, peak RSS in MB).
    The peak is the operating system's account of the finished child (wait4)."""
    with open(out_path, "wb") as out:
        start = time.monotonic()
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, env=env,
                                cwd=cwd, start_new_session=True)
        CHILDREN.running.add(proc)
        expired = threading.Event()

        def kill():
            expired.set()
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

        timer = threading.Timer(timeout, kill)
        timer.start()
        try:
            # Wait without reaping: while the finished program is a zombie its group id stays its own, so
            # whatever it left running in the group can be ended without hitting anyone else's process.
            os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOWAIT)
            seconds = time.monotonic() - start
        finally:
            timer.cancel()
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
        CHILDREN.running.discard(proc)
    return (None if expired.is_set() else proc.returncode), seconds, usage.ru_maxrss / 1024.0


class Simulator:
    def __init__(self, root, command_log, err_path, extra=()):
        self.command_log = command_log
        self.err = open(err_path, "ab")
        self.proc = subprocess.Popen([PYTHON, SERVE, "--root", root, "--command-log", command_log] + list(extra),
                                     stdout=subprocess.PIPE, stderr=self.err, start_new_session=True)
        CHILDREN.running.add(self.proc)
        line = b""
        deadline = time.monotonic() + 20
        while not line.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([self.proc.stdout], [], [], 0.5)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 64)
                if not chunk:
                    break
                line += chunk
        m = re.match(rb"PORT (\d+)", line)
        if not m:
            self.stop()
            raise RuntimeError("the simulator did not start (see %s)" % err_path)
        self.port = int(m.group(1))

    def log_size(self):
        try:
            return os.path.getsize(self.command_log)
        except OSError:
            return 0

    def settle(self):
        """Waits until the last client's last commands are in the log."""
        size = self.log_size()
        for _ in range(20):
            time.sleep(0.05)
            now = self.log_size()
            if now == size:
                return size
            size = now
        return size

    def stop(self):
        CHILDREN.stop(self.proc)
        self.err.close()


def read_slice(path, start, end):
    with open(path, "rb") as f:
        f.seek(start)
        return f.read(end - start)


# ---------------------------------------------------------------- data sets

def sim_generator():
    """The simulator generator's --scale choices, and whether it takes --entries."""
    try:
        text = subprocess.run([PYTHON, SIM, "--help"], capture_output=True, text=True, timeout=30).stdout
    except (OSError, subprocess.SubprocessError):
        return set(), False
    m = re.search(r"--scale \{([^}]*)\}", text)
    return (set(m.group(1).split(",")) if m else set()), "--entries" in text


def source_hash(paths):
    h = hashlib.sha1()
    for p in paths:
        with open(p, "rb") as f:
            h.update(f.read())
    return h.hexdigest()[:12]


def walk(root):
    """{relative path: size} of the files and the set of relative folder paths under root."""
    files, folders = {}, set()
    stack = [""]
    while stack:
        rel = stack.pop()
        with os.scandir(os.path.join(root, rel) if rel else root) as it:
            for e in it:
                r = rel + "/" + e.name if rel else e.name
                if e.is_dir(follow_symlinks=False):
                    folders.add(r)
                    stack.append(r)
                else:
                    files[r] = e.stat(follow_symlinks=False).st_size
    return files, folders


class DataSet:
    def __init__(self, key, label, root, info):
        self.key, self.label, self.root, self.info = key, label, root, info

    @property
    def console_like(self):
        return isinstance(self.key, str) and self.key.startswith(CONSOLE_LIKE + ":")

    def on_console_like(self):
        """The same data served by the console-like simulator: rows of their own."""
        return DataSet(CONSOLE_LIKE + ":" + self.key, self.label + ", console-like", self.root, self.info)

    @property
    def files(self):
        return self.info["files"]

    @property
    def folders(self):
        return self.info["folders"]


def add_empty_folders(root):
    """Games leave empty USRDIR/cache folders; the console set gets five, so that a mirror's missing empty
    folders show. The parents keep their times."""
    games = os.path.join(root, "dev_hdd0", "game")
    added = 0
    for tid in sorted(os.listdir(games)):
        usrdir = os.path.join(games, tid, "USRDIR")
        if added == 5 or not os.path.isdir(usrdir) or os.path.exists(os.path.join(usrdir, "cache")):
            continue
        st = os.stat(usrdir)
        os.mkdir(os.path.join(usrdir, "cache"))
        os.utime(os.path.join(usrdir, "cache"), ns=(st.st_atime_ns, st.st_mtime_ns))
        os.utime(usrdir, ns=(st.st_atime_ns, st.st_mtime_ns))
        added += 1


def data_set(work, key, seed):
    """Generates a set with the simulator's generator once; later calls reuse it while the generator is
    unchanged."""
    if isinstance(key, int):
        name, label, options = "entries-%d" % key, "%s entries" % format(key, ","), ["--entries", str(key)]
    else:
        name, label, options = key, SETS[key], ["--scale", key]
    generator = "simulator " + source_hash([SIM, os.path.join(SIM_DIR, "console_tree.py")])
    if key == "console":
        generator += " + 5 empty folders"
    root = os.path.join(work, "sets", "%s-seed%d" % (name, seed))
    marker = root + ".json"
    info = None
    if os.path.isfile(marker):
        with open(marker) as f:
            info = json.load(f)
        if info.get("generator") != generator:
            info = None
    if info is None:
        log("generating %s (seed %d) ..." % (label, seed))
        shutil.rmtree(root, ignore_errors=True)
        if os.path.exists(marker):
            os.remove(marker)
        os.makedirs(root)
        subprocess.check_call([PYTHON, SIM, "--generate", root, "--seed", str(seed)] + options,
                              stdout=subprocess.DEVNULL)
        if key == "console":
            add_empty_folders(root)
        files, folders = walk(os.path.join(root, "dev_hdd0"))
        children = collections.Counter(f.rsplit("/", 1)[0] if "/" in f else "" for f in list(files) + list(folders))
        info = {"generator": generator, "files": len(files), "folders": len(folders) + 1,
                "bytes": sum(files.values()), "empty_folders": sum(1 for d in folders if children[d] == 0)}
        with open(marker + ".part", "w") as f:
            json.dump(info, f)
        os.replace(marker + ".part", marker)
    return DataSet(key, label, root, info)


# ---------------------------------------------------------------- checks

def same_bytes(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x = fa.read(MiB)
            y = fb.read(MiB)
            if x != y:
                return False
            if not x:
                return True


def check(expected_root, actual_root):
    """Compares a program's result with the served data: '' when every file is there with the same bytes and
    nothing else; otherwise a short account. Missing empty folders are reported apart ('folders:')."""
    if not os.path.isdir(actual_root):
        return "DIFFERENT: no %s" % actual_root, 0
    want_files, want_folders = walk(expected_root)
    got_files, got_folders = walk(actual_root)
    missing = sorted(set(want_files) - set(got_files))
    extra = sorted(set(got_files) - set(want_files))
    differ = [f for f in sorted(set(want_files) & set(got_files))
              if want_files[f] != got_files[f] or not same_bytes(os.path.join(expected_root, f),
                                                                 os.path.join(actual_root, f))]
    problems = []
    for what, items in (("missing", missing), ("extra", extra), ("different", differ)):
        if items:
            problems.append("%d %s (%s%s)" % (len(items), what, items[0], ", ..." if len(items) > 1 else ""))
    missing_folders = sorted(d for d in want_folders - got_folders
                             if not any(f.startswith(d + "/") for f in missing))
    text = ("DIFFERENT: " + "; ".join(problems)) if problems else ""
    return text, len(missing_folders)


# ---------------------------------------------------------------- programs

def clean_env(home):
    env = dict(os.environ)
    for k in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"):
        env.pop(k, None)
    for k in list(env):
        if k.startswith(("RCLONE_", "LFTP")) or k.lower().endswith("_proxy"):
            env.pop(k)
    env.update(HOME=os.path.join(home, "home"), XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_DATA_HOME=os.path.join(home, "data"), XDG_CACHE_HOME=os.path.join(home, "cache"),
               TESSALY_APP_PATH=os.path.join(home, "app"))
    return env


def set_ini_keys(path, section, values):
    """Sets keys of one section of an INI file in place, leaving every other line as the program wrote it."""
    lines = open(path, encoding="utf-8").read().splitlines() if os.path.isfile(path) else []
    out, current, seen = [], None, set()

    def flush_missing():
        for k, v in values.items():
            if k not in seen:
                out.append("%s=%s" % (k, v))
                seen.add(k)

    for line in lines:
        m = re.match(r"\s*\[(.*)\]\s*$", line)
        if m:
            if current == section:
                flush_missing()
            current = m.group(1)
        elif current == section and "=" in line:
            k = line.split("=", 1)[0].strip()
            if k in values:
                out.append("%s=%s" % (k, values[k]))
                seen.add(k)
                continue
        out.append(line)
    if current == section:
        flush_missing()
    if len(seen) < len(values):
        out += ["", "[%s]" % section]
        flush_missing()
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


class Program:
    """One contestant: a label, how many connections it is told to use, and its command lines."""
    kind = ""
    repeat = True  # has a nothing-changed run

    def __init__(self, n):
        self.n = n

    def prepare(self, ctx, direction, phase, local):  # untimed
        pass


class Tessaly(Program):
    kind = "tessaly"

    def __init__(self, n, program, work):
        super().__init__(n)
        self.program = program
        self.profile = os.path.join(work, "profiles", "tessaly-c%d" % n)
        self.label = "Tessaly C=%d" % n

    def prepare(self, ctx, direction, phase, local):
        ini = os.path.join(self.profile, "config", "Tessaly", "Tessaly.ini")
        if phase == "first":
            shutil.rmtree(self.profile, ignore_errors=True)
            for sub in ("home", "config/Tessaly", "data", "app", "cache"):
                os.makedirs(os.path.join(self.profile, sub))
            with open(ini, "w") as f:
                f.write("[LastFolders]\nServerAddress=127.0.0.1\nServerPort=%d\nCount=1\n0001f=/dev_hdd0/\n"
                        "0001s=11\n" % ctx.port)
        # The program rewrites its settings when it closes; the run's own keys are set again each time.
        set_ini_keys(ini, "Settings", {"LocalPath": local, "SyncMode": "2" if direction == "download" else "3",
                                       "Connections": str(self.n)})
        set_ini_keys(ini, "LastFolders", {"ServerPort": str(ctx.port)})

    def argv(self, ctx, direction, local):
        return [self.program, "/start"]

    def env(self, ctx):
        return clean_env(self.profile)

    def shown(self, direction):
        mode = ("2", "Sync PS3 -> PC") if direction == "download" else ("3", "Sync PC -> PS3")
        return ("tessaly /start  (Tessaly.ini: [Settings] LocalPath=DIR, SyncMode=%s \"%s\", Connections=%d; "
                "[LastFolders] ServerAddress=127.0.0.1, ServerPort=PORT, Count=1, 0001f=/dev_hdd0/, 0001s=11)"
                % (mode + (self.n,)))


class Lftp(Program):
    kind = "lftp"

    def __init__(self, n, home):
        super().__init__(n)
        self.home = home
        self.label = "lftp mirror" if n == 1 else "lftp -P%d" % n

    def script(self, port, direction, local):
        mirror = "mirror" + ("" if self.n == 1 else " -P%d" % self.n)
        if direction == "download":
            mirror += ' /dev_hdd0 "%s/dev_hdd0"' % local
        else:
            mirror += ' -R "%s/dev_hdd0" /dev_hdd0' % local
        return ("set cmd:fail-exit yes; set net:max-retries 1; open -u root,%s -p %d 127.0.0.1; %s"
                % (PASSWORD, port, mirror))

    def argv(self, ctx, direction, local):
        return ["lftp", "-c", self.script(ctx.port, direction, local)]

    def env(self, ctx):
        return clean_env(self.home)

    def shown(self, direction):
        return "lftp -c '%s'" % self.script(0, direction, "DIR").replace("-p 0", "-p PORT")


class Rclone(Program):
    kind = "rclone"

    def __init__(self, n, home, obscured):
        super().__init__(n)
        self.home = home
        self.obscured = obscured
        self.label = "rclone -t%d" % n

    def remote(self, port, obscured):
        return ":ftp,host=127.0.0.1,port=%s,user=root,pass=%s:/dev_hdd0" % (port, obscured)

    def args(self, port, obscured, direction, local):
        there = self.remote(port, obscured)
        here = os.path.join(local, "dev_hdd0")
        pair = [there, here] if direction == "download" else [here, there]
        # pyftpdlib answers MLSD of a missing folder with 501, which rclone takes for a hard error and so
        # cannot create folders; with plain LIST it can. rclone's downloads of a file in several streams end
        # each early, which pyftpdlib answers with 426 and rclone counts as a failed copy: one stream a file.
        extra = ["--ftp-disable-mlsd"] if direction == "upload" else ["--multi-thread-streams", "0"]
        return ["rclone", "copy"] + pair + ["--transfers", str(self.n), "--retries", "1", "--config", "",
                                            "--stats", "0", "-q"] + extra

    def argv(self, ctx, direction, local):
        return self.args(ctx.port, self.obscured, direction, local)

    def env(self, ctx):
        return clean_env(self.home)

    def shown(self, direction):
        words = self.args("PORT", "$(rclone obscure %s)" % PASSWORD, direction, "DIR")
        return " ".join(w if w else "''" for w in words)


class Curl(Program):
    """The curl tool, one process for all files of a folder-less set over one connection (big files)."""
    kind = "curl"
    repeat = False

    def __init__(self, home):
        super().__init__(1)
        self.home = home
        self.label = "curl"

    def prepare(self, ctx, direction, phase, local):
        self.files = sorted(ctx.dataset_files)

    def args(self, port, direction, local, files):
        argv = ["curl", "-sS", "--fail", "-u", "root:" + PASSWORD]
        if direction == "download":
            argv.append("--create-dirs")
            for rel in files:
                argv += ["-o", os.path.join(local, "dev_hdd0", rel),
                         "ftp://127.0.0.1:%s/dev_hdd0/%s" % (port, rel)]
        else:
            argv.append("--ftp-create-dirs")
            for rel in files:
                argv += ["-T", os.path.join(local, "dev_hdd0", rel), "ftp://127.0.0.1:%s/dev_hdd0/%s" % (port, rel)]
        return argv

    def argv(self, ctx, direction, local):
        return self.args(ctx.port, direction, local, self.files)

    def env(self, ctx):
        return clean_env(self.home)

    def shown(self, direction):
        if direction == "download":
            return "curl -sS --fail -u root:%s --create-dirs -o DIR/dev_hdd0/F ftp://127.0.0.1:PORT/dev_hdd0/F ... " \
                   "(all files, one process)" % PASSWORD
        return "curl -sS --fail -u root:%s --ftp-create-dirs -T DIR/dev_hdd0/F ftp://127.0.0.1:PORT/dev_hdd0/F ... " \
               "(all files, one process)" % PASSWORD


# ---------------------------------------------------------------- the runs

Run = collections.namedtuple("Run", "set direction phase program round rc seconds rss check folders_missing "
                                    "counts failed_lines time_wait", defaults=(0,))


class Context:
    port = 0
    dataset_files = ()


def reset_folder(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)


def run_case(args, ds, direction, programs, rounds, work, results, sim_args=()):
    """rounds x (each program: first run, then nothing changed), one simulator per round."""
    logs = os.path.join(work, "logs")
    expected = os.path.join(ds.root, "dev_hdd0")
    if direction == "upload":
        # The programs send from a copy, so nothing they do to their source can change the served data.
        source = os.path.join(args.scratch, "upload-source")
        log("  copying the set for the uploads ...")
        shutil.rmtree(source, ignore_errors=True)
        subprocess.check_call(["cp", "-a", ds.root, source])
        console = os.path.join(args.scratch, "console")
    ctx = Context()
    ctx.dataset_files = list(walk(expected)[0]) if any(p.kind == "curl" for p in programs) else ()
    for r in range(rounds):
        name = "%s-%s-r%d" % (ds.label.replace(" ", "_").replace("×", "x").replace(",", ""), direction, r + 1)
        cmdlog = os.path.join(logs, name + ".commands")
        if os.path.exists(cmdlog):
            os.remove(cmdlog)
        if direction == "upload":
            reset_folder(os.path.join(console, "dev_hdd0"))
            root = console
        else:
            root = ds.root
        sim = Simulator(root, cmdlog, os.path.join(logs, name + ".sim-err"), sim_args)
        ctx.port = sim.port
        try:
            for p in programs:
                for phase in (("first", "again") if p.repeat else ("first",)):
                    if direction == "download":
                        local = os.path.join(args.scratch, "mirror")
                        if phase == "first":
                            reset_folder(local)
                        result = os.path.join(local, "dev_hdd0")
                    else:
                        local = source
                        if phase == "first":
                            for entry in os.listdir(source):
                                if entry != "dev_hdd0":  # state a program keeps beside the files
                                    path = os.path.join(source, entry)
                                    shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
                            reset_folder(os.path.join(console, "dev_hdd0"))
                        result = os.path.join(console, "dev_hdd0")
                    p.prepare(ctx, direction, phase, local)
                    sends = phase == "first" or (direction == "upload" and p.kind == "tessaly")
                    # Only the simulator's own passive ports (in the ephemeral range) need a drained range.
                    waiting = loopback.drain((ds.folders + (ds.files if sends else 0)) if args.plain_sim else 0)
                    start = sim.settle()
                    out = os.path.join(logs, "%s-%s-%s.out" % (name, p.label.replace(" ", "_").replace("=", ""),
                                                                phase))
                    rc, seconds, rss = timed(p.argv(ctx, direction, local), p.env(ctx), out, args.timeout)
                    end = sim.settle()
                    counts = ftp_commands.count(read_slice(cmdlog, start, end))
                    problem, folders_missing = check(expected, result)
                    failed = []
                    if p.kind == "tessaly":
                        with open(out, "rb") as f:
                            failed = [line.decode("utf-8", "replace").strip() for line in f
                                      if line.startswith(b"Failed ") or line.startswith(b"Skipping ")]
                    results.append(Run(ds.label, direction, phase, p.label, r + 1, rc, seconds, rss, problem,
                                       folders_missing, counts, failed, waiting))
                    status = "timed out" if rc is None else "exit %d" % rc
                    log("  round %d  %-13s %-8s %-5s %8.2f s  %7.1f MB  TIME_WAIT %5d  %s%s%s" % (
                        r + 1, p.label, direction, phase, seconds, rss, waiting, status,
                        ("  " + problem) if problem else "  exact",
                        ("  (%d folders missing)" % folders_missing) if folders_missing else ""))
        finally:
            sim.stop()
    if direction == "upload":
        shutil.rmtree(source, ignore_errors=True)
        shutil.rmtree(console, ignore_errors=True)


def run_scale(args, sets, program, work, results):
    logs = os.path.join(work, "logs")
    t = Tessaly(args.scale_connections, program, work)
    for ds in sets:
        for r in range(args.scale_rounds):
            name = "scale-%s-r%d" % (ds.label.replace(" ", "_").replace(",", ""), r + 1)
            cmdlog = os.path.join(logs, name + ".commands")
            if os.path.exists(cmdlog):
                os.remove(cmdlog)
            sim = Simulator(ds.root, cmdlog, os.path.join(logs, name + ".sim-err"))
            ctx = Context()
            ctx.port = sim.port
            try:
                local = os.path.join(args.scratch, "mirror")
                reset_folder(local)
                for phase in ("first", "again"):
                    t.prepare(ctx, "download", phase, local)
                    need = ds.folders + (ds.files if phase == "first" else 0)
                    waiting = loopback.drain(need if args.plain_sim else 0)
                    start = sim.settle()
                    out = os.path.join(logs, "%s-%s.out" % (name, phase))
                    rc, seconds, rss = timed(t.argv(ctx, "download", local), t.env(ctx), out, args.timeout)
                    end = sim.settle()
                    counts = ftp_commands.count(read_slice(cmdlog, start, end))
                    problem, folders_missing = check(os.path.join(ds.root, "dev_hdd0"),
                                                     os.path.join(local, "dev_hdd0"))
                    with open(out, "rb") as f:
                        failed = [line.decode("utf-8", "replace").strip() for line in f
                                  if line.startswith(b"Failed ")]
                    results.append(Run("scale " + ds.label, "download", phase, t.label, r + 1, rc, seconds, rss,
                                       problem, folders_missing, counts, failed, waiting))
                    log("  %-16s %-5s %8.2f s  %7.1f MB  TIME_WAIT %5d  %s%s" % (
                        ds.label, phase, seconds, rss, waiting, "timed out" if rc is None else "exit %d" % rc,
                        ("  " + problem) if problem else "  exact"))
            finally:
                sim.stop()


# ---------------------------------------------------------------- report

def fmt_s(x):
    return "–" if x is None else ("%.2f s" % x if x < 100 else "%.0f s" % x)


def fmt_ratio(x):
    return "–" if x is None else "%.2f×" % x


def good(run):
    return run.rc == 0 and not run.check


def median_of(runs):
    """The median of the good runs: a run that failed or lost data measured something else."""
    times = [r.seconds for r in runs if good(r)]
    return statistics.median(times) if times else None


def cell_time(runs):
    """Median time; a dagger when a run failed, timed out or differed from the served data."""
    if not runs:
        return "–"
    m = median_of(runs)
    if m is None:
        return "failed †"
    return fmt_s(m) + ("" if all(good(r) for r in runs) else " †")


def paired_ratio(mine, theirs):
    """Median over the rounds of my time / their time in the same round (good runs of both)."""
    by_round = {r.round: r.seconds for r in theirs if good(r)}
    ratios = [r.seconds / by_round[r.round] for r in mine if good(r) and by_round.get(r.round)]
    return statistics.median(ratios) if ratios else None


CASE_NAMES = {("download", "first"): "download", ("download", "again"): "nothing changed",
              ("upload", "first"): "upload", ("upload", "again"): "upload, nothing changed"}


def round_trips(ds, direction, phase):
    """The fewest commands a client must wait for (each a round trip), logins aside: a listing is CWD, PASV and
    LIST (console servers list the working folder); a file PASV and RETR or STOR; a folder made on the console
    one MKD; a first upload lists the console's top folder once."""
    if phase == "again":
        return 3 * ds.folders
    if direction == "download":
        return 3 * ds.folders + 2 * ds.files
    return 3 + (ds.folders - 1) + 2 * ds.files


def console_limit(ds, direction, phase):
    """(seconds, seconds for the round trips, seconds for the bytes) on the console-like server: the round
    trips spread over the transfer slots, or the bytes at the rate, whichever takes longer."""
    trips = round_trips(ds, direction, phase) * CONSOLE_DELAY_MS / 1000.0 / CONSOLE_SLOTS
    moved = ds.info["bytes"] / CONSOLE_RATE if phase == "first" else 0.0
    return max(trips, moved), trips, moved


def report(args, env_lines, sets, scale_sets, results, programs, notes):
    out = []
    add = out.append
    index = collections.defaultdict(list)
    for r in results:
        index[(r.set, r.direction, r.phase, r.program)].append(r)
    cases = []
    for r in results:
        if not r.set.startswith("scale ") and (r.set, r.direction, r.phase) not in cases:
            cases.append((r.set, r.direction, r.phase))

    by_label = {ds.label: ds for ds in sets}

    def console_like(label):
        return label in by_label and by_label[label].console_like

    add("## Tessaly against lftp, rclone and curl on the console simulator")
    add("")
    add(env_lines)
    add("")
    tess = [p for p in programs if p.kind == "tessaly"]
    for t in tess:
        peers = [p for p in programs if p.kind != "tessaly" and p.n == t.n]
        if not peers or not any(r.program == t.label and not console_like(r.set) for r in results):
            continue
        add("### %s (Connections=%d) against peers with %d connection%s" % (
            t.label, t.n, t.n, "" if t.n == 1 else "s"))
        add("")
        head = ["case", t.label, "peak RSS", "commands / folder, / file"]
        for p in peers:
            head += [p.label, "Tessaly / " + p.label]
        add("| " + " | ".join(head) + " |")
        add("|" + "---|" * len(head))
        for case in cases:
            mine = index.get(case + (t.label,), [])
            if not mine or console_like(case[0]):
                continue
            rss = max(r.rss for r in mine)
            ds = next((d for d in sets if d.label == case[0]), None)
            c = mine[0].counts
            per = "%.2f, %.2f" % (sum(c.folder.values()) / ds.folders, sum(c.file.values()) / ds.files) if ds else "–"
            row = ["%s, %s" % (case[0], CASE_NAMES[case[1:]]), cell_time(mine), "%.0f MB" % rss, per]
            for p in peers:
                theirs = index.get(case + (p.label,), [])
                row += [cell_time(theirs), fmt_ratio(paired_ratio(mine, theirs)) if theirs else "–"]
            add("| " + " | ".join(row) + " |")
        add("")
    add("Times are medians of %d round%s (large tree: %d), whole processes from start to exit; a ratio is the "
        "median of the rounds' Tessaly time / peer time (below 1: Tessaly is faster). † = a run failed, timed "
        "out or differed from the served data (see Faults); such runs are left out of medians and ratios. "
        "Commands: Tessaly's first round, as in the table of commands below." % (
            args.rounds, "" if args.rounds == 1 else "s", args.large_rounds))
    add("")

    # The console-like server
    like = [c for c in cases if console_like(c[0])]
    mine_label, peer_label = "Tessaly C=%d" % CONSOLE_SLOTS, "lftp -P%d" % CONSOLE_SLOTS
    if like:
        add("### On a console-like server (%g ms per command, %.0f MB/s for all transfers together, %d transfers at "
            "once)" % (CONSOLE_DELAY_MS, CONSOLE_RATE / 1e6, CONSOLE_SLOTS))
        add("")
        add("| case | %s | %s | Tessaly / %s | limit (round trips; bytes) | Tessaly / limit | %s / limit | "
            "commands / file: Tessaly | %s |" % (mine_label, peer_label, peer_label, peer_label, peer_label))
        add("|---|---|---|---|---|---|---|---|---|")
        for case in like:
            ds = by_label[case[0]]
            limit, trips, moved = console_limit(ds, case[1], case[2])
            mine = index.get(case + (mine_label,), [])
            theirs = index.get(case + (peer_label,), [])

            def to_limit(runs):
                m = median_of(runs)
                return fmt_ratio(m / limit) if m and limit > 0 else "–"

            def per_file(runs):
                first = [r for r in runs if r.round == 1]
                return "%.2f" % (first[0].counts.total / ds.files) if first and ds.files else "–"

            add("| %s, %s | %s | %s | %s | %s (%s round trips: %s; %s) | %s | %s | %s | %s |" % (
                ds.label.replace(", console-like", ""), CASE_NAMES[case[1:]], cell_time(mine), cell_time(theirs),
                fmt_ratio(paired_ratio(mine, theirs)) if mine and theirs else "–", fmt_s(limit),
                format(round_trips(ds, case[1], case[2]), ","), fmt_s(trips), fmt_s(moved), to_limit(mine),
                to_limit(theirs), per_file(mine), per_file(theirs)))
        add("")
        add("The limit: the round trips a client cannot do without (a listing: CWD, PASV, LIST; a file: PASV and "
            "RETR or STOR; a folder made: MKD; a first upload lists the top folder once) at %g ms each over %d "
            "transfer slots, or the bytes at %.0f MB/s, whichever is longer; logins left out. Commands / file: every "
            "command of the first round over the set's files." % (CONSOLE_DELAY_MS, CONSOLE_SLOTS,
                                                                   CONSOLE_RATE / 1e6))
        add("")

    # Commands
    add("### Commands sent (first round; from the simulator's command log)")
    add("")
    add("| case | program | logins | commands | per folder | per file |")
    add("|---|---|---|---|---|---|")
    sizes = {ds.label: ds for ds in sets}
    for case in cases:
        ds = sizes.get(case[0])
        for p in programs:
            runs = [r for r in index.get(case + (p.label,), []) if r.round == 1]
            if not runs or ds is None:
                continue
            c = runs[0].counts
            add("| %s, %s | %s | %d | %d | %s | %s |" % (
                case[0], CASE_NAMES[case[1:]], p.label, c.logins(), c.total, ftp_commands.per(c.folder, ds.folders),
                ftp_commands.per(c.file, ds.files)))
    add("")
    add("Per folder: the folder commands divided by the set's folders; per file: the file commands divided by "
        "its files. CWD, PWD, TYPE and PASV/EPSV count with the listing or transfer that follows them; logins, "
        "FEAT, OPTS and the like are left out. Logins = USER commands, i.e. control connections opened.")
    add("")

    # Scale
    scale_runs = [r for r in results if r.set.startswith("scale ")]

    def scale_median(ds, phase):
        return median_of([r for r in scale_runs if r.set == "scale " + ds.label and r.phase == phase])

    if scale_runs:
        add("### Time per entry and peak memory (Tessaly, Connections=%d)" % args.scale_connections)
        add("")
        add("| set | entries (files + folders) | first run | s / 1,000 entries | peak RSS | nothing changed | "
            "s / 1,000 entries | peak RSS |")
        add("|---|---|---|---|---|---|---|---|")
        for ds in scale_sets:
            entries = ds.files + ds.folders
            row = [ds.label, "%s (%s + %s)" % (format(entries, ","), format(ds.files, ","), format(ds.folders, ","))]
            for phase in ("first", "again"):
                runs = [r for r in scale_runs if r.set == "scale " + ds.label and r.phase == phase]
                m = median_of(runs)
                row += [cell_time(runs), "%.3f" % (m / entries * 1000) if m else "–",
                        "%.0f MB" % max(r.rss for r in runs) if runs else "–"]
            add("| " + " | ".join(row) + " |")
        add("")
        add("The N-entries sets come from the simulator's --entries N (game folders of 20 small files); the large "
            "tree has another shape (about 10 files a folder, users' saves and trophies) and is not part of the "
            "flatness figure.")
        add("")

    # Targets
    add("### Targets")
    add("")
    add("| target | measured | met |")
    add("|---|---|---|")
    targets = []

    def ratio_for(setlabel, direction, phase, mine, theirs):
        a = index.get((setlabel, direction, phase, mine), [])
        b = index.get((setlabel, direction, phase, theirs), [])
        return paired_ratio(a, b) if a and b else None

    def target(text, value, ok, shown=None):
        met = "–" if value is None else ("yes" if ok(value) else "no")
        targets.append((text, met))
        add("| %s | %s | %s |" % (text, "not measured" if value is None else (shown or fmt_ratio)(value), met))

    c = SETS["console"]
    one = "Tessaly C=1"
    four = "Tessaly C=4"
    target("one connection: console set download ≤ 0.8× lftp mirror",
           ratio_for(c, "download", "first", one, "lftp mirror"), lambda v: v <= 0.8)
    target("one connection: console set upload ≤ 0.8× lftp mirror",
           ratio_for(c, "upload", "first", one, "lftp mirror"), lambda v: v <= 0.8)
    for direction in ("download", "upload"):
        v = ratio_for(SETS["big-files"], direction, "first", one, "curl")
        target("one connection: 4 × 256 MiB %s ≥ 0.9× the curl tool's speed" % direction,
               None if v is None else 1 / v, lambda s: s >= 0.9, lambda s: "%.2f× curl's speed" % s)
    target("Connections=4: console set download faster than rclone -t4",
           ratio_for(c, "download", "first", four, "rclone -t4"), lambda v: v < 1)
    target("Connections=4: console set upload faster than rclone -t4",
           ratio_for(c, "upload", "first", four, "rclone -t4"), lambda v: v < 1)
    target("Connections=4: console set nothing changed faster than lftp -P4",
           ratio_for(c, "download", "again", four, "lftp -P4"), lambda v: v < 1)
    target("Connections=4: large tree nothing changed faster than rclone -t4",
           ratio_for(SETS["large"], "download", "again", four, "rclone -t4"), lambda v: v < 1)
    if like:
        small = SETS["small-files"] + ", console-like"
        whole = SETS["console"] + ", console-like"

        def to_limit(setlabel, direction, phase):
            ds = by_label.get(setlabel)
            m = median_of(index.get((setlabel, direction, phase, mine_label), [])) if ds else None
            return m / console_limit(ds, direction, phase)[0] if m else None

        for direction in ("download", "upload"):
            target("console-like: 5,000 × 4 KiB %s ≤ 0.8× %s" % (direction, peer_label),
                   ratio_for(small, direction, "first", mine_label, peer_label), lambda v: v <= 0.8)
        target("console-like: 5,000 × 4 KiB download within 1.3× the round-trip limit",
               to_limit(small, "download", "first"), lambda v: v <= 1.3)
        target("console-like: 5,000 × 4 KiB upload within 1.6× the round-trip limit",
               to_limit(small, "upload", "first"), lambda v: v <= 1.6)
        for direction in ("download", "upload"):
            target("console-like: console set %s within 1.05× the limit" % direction,
                   to_limit(whole, direction, "first"), lambda v: v <= 1.05)
        for label in (small, whole):
            target("console-like: %s nothing changed faster than %s" % (label.replace(", console-like", ""),
                                                                         peer_label),
                   ratio_for(label, "download", "again", mine_label, peer_label), lambda v: v < 1)
    shaped = sorted((ds for ds in scale_sets if isinstance(ds.key, int)), key=lambda d: d.files + d.folders)
    if scale_runs and len(shaped) >= 2:
        small, big = shaped[0], shaped[-1]
        for phase, name in (("first", "first run"), ("again", "nothing changed")):
            a, b = scale_median(small, phase), scale_median(big, phase)
            v = (b / (big.files + big.folders)) / (a / (small.files + small.folders)) if a and b else None
            target("%s: time per entry flat (at %s / at %s entries ≤ 1.2)" % (
                name, format(big.files + big.folders, ","), format(small.files + small.folders, ",")),
                v, lambda x: x <= 1.2, lambda x: "%.2f×" % x)
            top = [r for r in scale_runs if r.phase == phase and r.set == "scale " + big.label]
            target("%s: peak RSS < 150 MB at %s entries" % (name, format(big.files + big.folders, ",")),
                   max(r.rss for r in top) if top else None, lambda x: x < 150, lambda x: "%.0f MB" % x)
    add("")

    # Faults
    add("### Faults seen")
    add("")
    faults = []
    for key, runs in index.items():
        for r in runs:
            what = "%s, %s, %s, round %d" % (r.program, r.set, CASE_NAMES[(r.direction, r.phase)], r.round)
            if r.rc is None:
                faults.append("%s: timed out after %d s" % (what, args.timeout))
            elif r.rc != 0:
                faults.append("%s: exit code %d" % (what, r.rc))
            if r.check:
                faults.append("%s: %s" % (what, r.check))
            for line in r.failed_lines[:3]:
                faults.append("%s: log: %s" % (what, line))
            if len(r.failed_lines) > 3:
                faults.append("%s: log: ... %d more such lines" % (what, len(r.failed_lines) - 3))
    missing = collections.defaultdict(set)
    for r in results:
        if r.folders_missing and r.phase == "first":
            missing[r.program].add("%s %s (%d)" % (r.set, r.direction, r.folders_missing))
    for prog, where in missing.items():
        faults.append("%s: empty folders not created: %s" % (prog, ", ".join(sorted(where))))
    for t in tess:
        logins = [r.counts.logins() for r in results if r.program == t.label]
        if logins and t.n > 1 and max(logins) <= 1:
            faults.append("%s: one login per run: this build does not use several connections yet" % t.label)
    crowded = [r for r in results if r.time_wait > loopback.PORTS // 2] if getattr(args, "plain_sim", False) else []
    if crowded:
        faults.append("%d run%s started with more than half of the loopback ports in TIME_WAIT (other programs on "
                      "the machine); their times are high: %s" % (
                          len(crowded), "" if len(crowded) == 1 else "s",
                          ", ".join("%s %s %s r%d (%d)" % (r.program, r.set, CASE_NAMES[(r.direction, r.phase)],
                                                          r.round, r.time_wait) for r in crowded[:6]) +
                          (", ..." if len(crowded) > 6 else "")))
    faults += notes
    for f in faults or ["none"]:
        add("- " + f)
    add("")

    add("### Commands used")
    add("")
    shown = set()
    for p in programs:
        for direction in ("download", "upload"):
            text = p.shown(direction)
            if text not in shown:
                shown.add(text)
                add("- %s, %s: `%s`" % (p.label, direction, text))
    add("")
    add("Data sets:")
    for ds in sets:
        add("- %s: %s files, %s folders (%d empty), %.0f MiB; %s generator, under %s" % (
            ds.label, format(ds.files, ","), format(ds.folders, ","), ds.info.get("empty_folders", 0),
            ds.info["bytes"] / MiB, ds.info["generator"].split()[0], ds.root))
    return "\n".join(out) + "\n", targets


# ---------------------------------------------------------------- saved figures

def save(path, args, env_lines, sets, scale_sets, results, programs, notes):
    """Everything the report needs, so that --report-from can print it again."""
    data = {
        "args": {k: getattr(args, k) for k in ("rounds", "large_rounds", "scale_connections", "timeout",
                                                 "plain_sim")},
        "env": env_lines, "notes": notes,
        "programs": [[p.kind, p.n] for p in programs],
        "sets": [[ds.key, ds.label, ds.root, ds.info] for ds in sets],
        "scale_sets": [ds.key for ds in scale_sets],
        "runs": [dict(r._asdict(), counts={"folder": r.counts.folder, "file": r.counts.file,
                                           "session": r.counts.session, "total": r.counts.total})
                 for r in results],
    }
    with open(path + ".part", "w") as f:
        json.dump(data, f, indent=1)
    os.replace(path + ".part", path)


def load(path):
    with open(path) as f:
        data = json.load(f)
    args = argparse.Namespace(**data["args"])
    sets = [DataSet(k, label, root, info) for k, label, root, info in data["sets"]]
    scale_sets = [next(ds for ds in sets if ds.key == k) for k in data["scale_sets"]]
    results = []
    for r in data["runs"]:
        c = ftp_commands.Counts()
        for part in ("folder", "file", "session"):
            getattr(c, part).update(r["counts"][part])
        c.total = r["counts"]["total"]
        r["counts"] = c
        results.append(Run(**r))
    programs = []
    for kind, n in data["programs"]:
        programs.append({"tessaly": lambda: Tessaly(n, "tessaly", "/"), "lftp": lambda: Lftp(n, "/"),
                         "rclone": lambda: Rclone(n, "/", ""), "curl": lambda: Curl("/")}[kind]())
    return args, data["env"], sets, scale_sets, results, programs, data["notes"]


# ---------------------------------------------------------------- main

def first_line(argv):
    try:
        text = subprocess.run(argv, capture_output=True, text=True, timeout=30).stdout.strip()
        return text.splitlines()[0] if text else "?"
    except (OSError, subprocess.SubprocessError, IndexError):
        return "?"


def build_info(build):
    cache = os.path.join(build, "CMakeCache.txt")
    kind = "?"
    if os.path.isfile(cache):
        m = re.search(r"^CMAKE_BUILD_TYPE:\w+=(.*)$", open(cache).read(), re.M)
        kind = m.group(1) if m else "?"
    head = first_line(["git", "-C", SOURCE, "log", "-1", "--format=%h %s"])
    dirty = subprocess.run(["git", "-C", SOURCE, "status", "--porcelain", "--untracked-files=no", "--", "src",
                            "CMakeLists.txt"],
                           capture_output=True, text=True).stdout.strip()
    return kind, head + (" (with local changes)" if dirty else "")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("build")
    ap.add_argument("--work", default="/tmp/tessaly-peer-bench",
                    help="data sets, mirrors and logs (about 6 GiB); the sets are kept for later calls")
    ap.add_argument("--scratch", help="where the programs write: mirrors, the console folder of the uploads "
                    "and the copy they send from (default: /dev/shm when it has 6 GiB free, else the work folder)")
    ap.add_argument("--sets", default="console,small-files,big-files,large,scale")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--large-rounds", type=int, default=3, help="rounds on the large tree (the slow part)")
    ap.add_argument("--connections", default="1,4", help="Tessaly's Connections values, and the peers' counts")
    ap.add_argument("--scale-connections", type=int, default=2, help="Tessaly's Connections for the scale rows")
    ap.add_argument("--scale-rounds", type=int, default=1)
    ap.add_argument("--scale-entries", default=SCALE_ENTRIES,
                    help="the scale rows: numbers of entries, and 'large' for the simulator's large tree")
    ap.add_argument("--programs", default="tessaly,lftp,rclone,curl")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--timeout", type=int, default=1800, help="seconds for one run of one program")
    ap.add_argument("--plain-sim", action="store_true",
                    help="serve with the simulator's own passive ports (in the ephemeral range: runs after "
                    "thousands of transfers slow down until the ports drain)")
    ap.add_argument("--report-from", metavar="RESULTS_JSON", help="print the report of an earlier call again")
    args = ap.parse_args()

    if args.report_from:
        text, _ = report(*load(args.report_from))
        print(text)
        return 0
    global SERVE
    if args.plain_sim:
        SERVE = SIM

    build = os.path.abspath(args.build)
    program = os.path.join(build, "src", "tessaly")
    if not os.access(program, os.X_OK):
        sys.exit("peer_bench: %s is missing (build first)" % program)
    wanted = [s.strip() for s in args.sets.split(",") if s.strip()]
    for s in wanted:
        if s not in SETS and s not in ("scale", CONSOLE_LIKE):
            sys.exit("peer_bench: unknown set %r" % s)
    kinds = set(k.strip() for k in args.programs.split(","))
    for tool in ("lftp", "rclone", "curl"):
        if tool in kinds and shutil.which(tool) is None:
            sys.exit("peer_bench: %s is not installed (scripts/bootstrap installs it)" % tool)
    counts = [int(n) for n in args.connections.split(",")]
    args.scale_entries = [n.strip() if n.strip() == "large" else int(n) for n in args.scale_entries.split(",")]
    work = os.path.abspath(args.work)
    os.makedirs(os.path.join(work, "logs"), exist_ok=True)
    if not args.scratch:
        # Memory, when there is room: the writes of one program then cannot slow the next (a disk's write-back
        # of a gigabyte takes seconds, and ext4 flushes a file renamed over another at once).
        shm = "/dev/shm"
        args.scratch = work
        if os.path.isdir(shm) and shutil.disk_usage(shm).free > 6 * 1024 ** 3:
            args.scratch = os.path.join(shm, "tessaly-peer-bench-%d" % os.getuid())
    args.scratch = os.path.abspath(args.scratch)
    os.makedirs(args.scratch, exist_ok=True)
    kind, head = build_info(build)
    notes = []
    if kind != "Release":
        notes.append("the build in %s is %s, not Release: its times say little" % (build, kind))

    # Free space: the sets not yet written; a mirror of the biggest, or its copy to send and the console's.
    keys = [s for s in wanted if s not in ("scale", CONSOLE_LIKE)]
    if CONSOLE_LIKE in wanted:
        keys += [k for k in CONSOLE_LIKE_SETS if k not in keys]
    if "scale" in wanted:
        keys += [k for k in args.scale_entries if k not in keys]

    def size_of(k):
        return SET_BYTES.get(k, k * 5600 if isinstance(k, int) else 0)

    def stored(k):
        name = k if isinstance(k, str) else "entries-%d" % k
        return os.path.isfile(os.path.join(work, "sets", "%s-seed%d.json" % (name, args.seed)))

    need = {work: sum(size_of(k) for k in keys if not stored(k)) + 256 * MiB}
    scratch_need = 2 * max(size_of(k) for k in keys) + 256 * MiB
    if os.stat(args.scratch).st_dev == os.stat(work).st_dev:
        need[work] += scratch_need
    else:
        need[args.scratch] = scratch_need
    for folder, bytes_needed in need.items():
        free = shutil.disk_usage(folder).free
        log("%s: %.1f GiB free, about %.1f GiB needed" % (folder, free / 1024 ** 3, bytes_needed / 1024 ** 3))
        if free < bytes_needed:
            sys.exit("peer_bench: not enough free space in %s (give another with --work or --scratch)" % folder)

    def interrupted(signum, frame):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, interrupted)
    scales, entries_option = sim_generator()
    lacking = [s for s in keys if isinstance(s, str) and s not in scales] + \
        (["--entries"] if any(isinstance(k, int) for k in keys) and not entries_option else [])
    if lacking:
        sys.exit("peer_bench: the simulator's generator lacks %s" % ", ".join(lacking))
    peer_home = os.path.join(work, "profiles", "peers")
    for sub in ("home", "config", "data", "cache", "app"):
        os.makedirs(os.path.join(peer_home, sub), exist_ok=True)
    obscured = subprocess.run(["rclone", "obscure", PASSWORD], capture_output=True, text=True,
                              check=True).stdout.strip() if "rclone" in kinds else ""

    programs = []
    for n in counts:
        if "tessaly" in kinds:
            programs.append(Tessaly(n, program, work))
        if "lftp" in kinds:
            programs.append(Lftp(n, peer_home))
        if "rclone" in kinds:
            programs.append(Rclone(n, peer_home, obscured))
    curl = Curl(peer_home) if "curl" in kinds and 1 in counts else None
    like_programs = []
    if CONSOLE_LIKE in wanted:
        like_programs = [p for p in programs if p.n == CONSOLE_SLOTS and p.kind in ("tessaly", "lftp")]
        if "tessaly" in kinds and not any(p.kind == "tessaly" for p in like_programs):
            like_programs.append(Tessaly(CONSOLE_SLOTS, program, work))
        if "lftp" in kinds and not any(p.kind == "lftp" for p in like_programs):
            like_programs.append(Lftp(CONSOLE_SLOTS, peer_home))

    all_programs = programs + [p for p in like_programs if p not in programs] + ([curl] if curl else [])
    saved = os.path.join(work, "results.json")
    env_lines = ("%s, %d cores; Tessaly %s build of %s; %s; %s; %s; pyftpdlib %s; console simulator on 127.0.0.1%s; "
                 "the programs write under %s."
                 % (datetime.date.today().isoformat(), os.cpu_count() or 0, kind, head,
                    first_line(["lftp", "--version"]).replace("LFTP | ", "lftp ").split(" | Copyright")[0],
                    first_line(["rclone", "version"]), " ".join(first_line(["curl", "--version"]).split()[:2]),
                    first_line([PYTHON, "-c", "import pyftpdlib; print(pyftpdlib.__ver__)"]),
                    "" if args.plain_sim else " with passive ports above the ephemeral range",
                    args.scratch + (" (memory)" if args.scratch.startswith("/dev/shm/") else "")))
    log(env_lines)
    results = []
    sets = []
    scale_sets = []
    try:
        for s in wanted:
            if s == CONSOLE_LIKE:
                for key in CONSOLE_LIKE_SETS:
                    ds = data_set(work, key, args.seed).on_console_like()
                    sets.append(ds)
                    for direction in ("download", "upload"):
                        log("%s, %s: %d round%s of %s" % (ds.label, direction, args.rounds,
                                                         "" if args.rounds == 1 else "s",
                                                         ", ".join(p.label for p in like_programs)))
                        run_case(args, ds, direction, like_programs, args.rounds, work, results, CONSOLE_LIKE_ARGS)
                        save(saved, args, env_lines, sets, scale_sets, results, all_programs, notes)
                continue
            if s == "scale":
                continue
            ds = data_set(work, s, args.seed)
            sets.append(ds)
            log("%s: %d files, %d folders, %.0f MiB" % (ds.label, ds.files, ds.folders, ds.info["bytes"] / MiB))
            directions = ("download",) if s == "large" else ("download", "upload")
            rounds = args.large_rounds if s == "large" else args.rounds
            for direction in directions:
                here = programs + ([curl] if curl and s == "big-files" else [])
                log("%s, %s: %d round%s of %s" % (ds.label, direction, rounds, "" if rounds == 1 else "s",
                                                 ", ".join(p.label for p in here)))
                run_case(args, ds, direction, here, rounds, work, results)
                save(saved, args, env_lines, sets, scale_sets, results, all_programs, notes)
        if "scale" in wanted:
            for key in args.scale_entries:
                ds = next((d for d in sets if d.key == key), None)
                if ds is None:
                    ds = data_set(work, key, args.seed)
                    sets.append(ds)
                scale_sets.append(ds)
            log("scale rows: Tessaly C=%d, first run and nothing changed at %s entries" % (
                args.scale_connections, ", ".join(format(d.files + d.folders, ",") for d in scale_sets)))
            run_scale(args, scale_sets, program, work, results)
    except KeyboardInterrupt:
        notes.append("interrupted: the figures cover the runs finished before")
        log("interrupted")
    finally:
        CHILDREN.stop_all()
        for scratch in ("mirror", "console", "upload-source"):
            shutil.rmtree(os.path.join(args.scratch, scratch), ignore_errors=True)
        if args.scratch != work:
            try:
                os.rmdir(args.scratch)
            except OSError:
                pass

    if not results:
        return 1
    save(saved, args, env_lines, sets, scale_sets, results, all_programs, notes)
    text, targets = report(args, env_lines, sets, scale_sets, results, all_programs, notes)
    with open(os.path.join(work, "report.md"), "w") as f:
        f.write(text)
    print()
    print(text)
    log("report: %s; figures: %s (--report-from prints them again); logs: %s" % (
        os.path.join(work, "report.md"), saved, os.path.join(work, "logs")))
    broken = [r for r in results if r.rc != 0 or r.check]
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
