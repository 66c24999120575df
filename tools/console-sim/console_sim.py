#!/usr/bin/python3
"""A console-like FTP server for tests, benchmarks and the demo.

Serves a folder as the console's file system (DIR/dev_hdd0/... is /dev_hdd0/...), accepts user "root" with any
password, lists in Unix `ls -l` form with local times, and ends every listing with the console's free-space
reply ("226 Transfer complete [/dev_hdd0] [ N MB free ]"). Without a preset or switch it behaves as pyftpdlib
does otherwise; the switches below give it the habits of the consoles' own FTP servers.

Behaviour switches. Each one is a command-line option and also a key of the faults file; a key in the faults
file wins over the option and the preset, from the next command on (a data connection in progress sees
`freeze` at once).

  key (option)                         value      meaning
  year_less (--year-less)              bool       every listed date is "Mon DD HH:MM", also for files years old
                                                  (off: pyftpdlib's "Mon DD  YYYY" beyond six months)
  list_time (--list-time)              local|utc  basis of LIST and MDTM times: the console's local time
                                                  (see --tz) or UTC
  mfmt (--mfmt)                        ok|501|502|500
                                                  MFMT sets the time (ok), is refused with 501 while FEAT still
                                                  lists it, or is absent: 502 "Command not implemented." or
                                                  500 "not understood", and not in FEAT
  epsv (--epsv)                        ok|202|502 EPSV opens a port (ok), is answered "202 OK" without a port,
                                                  or with "502 Command not implemented." (and not in FEAT)
  early_226 (--early-226)              bool       downloads and listings: "226" goes out before the data
                                                  connection closes (pyftpdlib closes it first)
  early_226_hold_ms (--early-226-hold-ms) int     with early_226: keep the data connection open this long after
                                                  the 226 (0: close right after it), to make the order visible
  max_transfers (--max-transfers)      int        at most N simultaneous transfers on the whole server; one more
                                                  gets "421 Max concurrent transfers reached" (the session stays
                                                  open, its passive port is closed). Listings (LIST, NLST, MLSD)
                                                  count as transfers: they hold a data connection too. 0: no limit
  idle_drop (--idle-drop)              seconds    a control connection idle this long is closed without a reply
                                                  (0: pyftpdlib's 300 s with "421 Control connection timed out.")
  strict_rnto (--strict-rnto)          bool       RNTO only directly after RNFR; any other command in between
                                                  forgets the RNFR (RNTO then gets 503)
  rmd_tree (--rmd-tree)                bool       RMD removes the folder with everything in it
  rnto_over_existing_fails (--rnto-no-overwrite) bool
                                                  RNTO refuses (550) when the target exists
  list_ignores_arg (--list-ignores-arg) bool      LIST ignores its argument and lists the working folder
  dot_entries (--dot-entries)          bool       listings of a folder begin with "." and ".."
  follow_links (--follow-links)        bool       a symbolic link is listed as what it points to (a link to a
                                                  folder as that folder), as a server that lists with stat()
  command_limit (--command-limit)      bytes      a command line longer than this, counting its CR LF, ends the
                                                  session at once, without a reply (a console uses 283)
  no_banner (--no-banner)              bool       new control connections get no greeting and no replies at all
  freeze (--freeze)                    bool       the server stops answering: control connections read commands
                                                  and never reply, new ones get no greeting, data connections
                                                  move no bytes (until the switch goes off again; commands read
                                                  while frozen stay unanswered), nothing is dropped for idling
  clock_offset (--clock-offset)        seconds    the console's clock runs this far ahead of the real one
                                                  (negative: behind): LIST, MLSD and MDTM show every file's time
                                                  moved by it, and what the console writes now shows the
                                                  console's now; MFMT takes a time on that clock
  mdtm (--mdtm)                        ok|12|13|garbled|500|502
                                                  MDTM answers "213 YYYYMMDDHHMMSS" (ok), without the seconds
                                                  ("213 YYYYMMDDHHMM"), one digit short, with bytes that are no
                                                  time at all, or is absent (500 or 502)
  rename (--rename)                    ok|500|502 RNFR and RNTO work, or are absent: "500 ... not understood."
                                                  or "502 Command not implemented."
  mlsd (--mlsd)                        ok|12|utc|500|absent
                                                  MLSD and MLST as pyftpdlib has them, with modify= of 12 digits
                                                  (no seconds), with modify= in UTC whatever LIST and MDTM state,
                                                  MLSD refused with 500 while FEAT lists MLST, or absent (500,
                                                  and not in FEAT)
  reply_delay_ms (--reply-delay-ms)    ms         every command is taken up this long after it arrived (in
                                                  order, one at a time per connection): a LAN round trip
  rate (--rate)                        bytes/s    all data connections together move at most this many bytes a
                                                  second, both ways (30000000, 30M, 30Mi, 500K; 0: no cap)
  rest_stor (--rest-stor)              ok|append|ignore
                                                  a STOR after REST writes from the offset on (ok, as pyftpdlib),
                                                  appends to the file whatever the offset was (one console
                                                  server), or ignores the REST and writes the file afresh
  mix_arrivals (--mix-arrivals)        ms         a new connection's greeting waits this long; one that arrives
                                                  meanwhile mixes with it: the earlier never gets a greeting or a
                                                  reply, the later gets two greetings, and its commands are
                                                  answered in turn by its own session and by the earlier one's
                                                  (not logged in), which answers 50 ms later. 0: off

Presets (--preset NAME; options given as well win over the preset):
  local    year_less, list_time local, mfmt 501, epsv 502, early_226, strict_rnto, list_ignores_arg,
           dot_entries
  utc      as local, but list_time utc and mfmt 502 (absent)
  two      as local, plus max_transfers 2, idle_drop 20 (or --idle-drop S), epsv 202
  rmdtree  as local, plus rmd_tree and rnto_over_existing_fails
  console  as local, plus max_transfers 2, reply_delay_ms 1, rate 30M: a console on the LAN, for benchmarks

--tz ZONE (e.g. Europe/Berlin, or a POSIX TZ text) is the console's time zone for local-time listings and MDTM,
whatever the TZ of the process that started the simulator; without it the simulator's own TZ counts.

Fault switches, only in the faults file (a JSON object; replace the file by a rename, it is read again when it
changes, at every command and while data moves):

  drop_after_bytes: N          RETR/STOR/APPE: close the data connection after N bytes, reply 426
  stall_after_bytes: N,        RETR/STOR/APPE: move no data for S seconds after N bytes, then go on
  stall_seconds: S
  refuse: ["DELE", "RNFR /dev_hdd0/x/a", ...]
                               reply "550 Refused by test." to these commands; an entry with a path refuses
                               the command only for that path (as the server resolves it)
  extra_list_lines: {"/dev_hdd0/x/": ["raw ls -l line", ...]}
                               appended, as they stand, to the LIST output of that folder
  list_fails: ["/dev_hdd0/x/"] LIST of these folders fails with "550 Cannot list folder."
  list_cut: ["/dev_hdd0/x/"]   LIST of these folders sends half of the listing's bytes, then closes the data
                               connection and replies "426 Connection closed; transfer aborted."
  list_lost: ["/dev_hdd0/x/"]  LIST of these folders (or of {"/dev_hdd0/x/": N}: their first N listings of the
                               run) replies 150 and then sends no byte and no end, while the session answers on
  list_lost_nth: [N, ...]      the same for the Nth listing of the run (LIST, counted from the start)
  mlsd_fails, mlsd_cut, mlsd_extra_lines
                               as list_fails, list_cut and extra_list_lines, for MLSD of those folders alone
                               (list_fails, list_cut, list_lost and extra_list_lines hold for MLSD too: a folder
                               that cannot be listed cannot be by either; lines added to LIST make MLSD odd)
  list_reply: "226 ..."         the reply that ends every listing instead of the free-space one; "\\udcXX" in it
                               is the raw byte XX (a console's "[ 45\\udcb0C ]" temperature, not UTF-8)
  grow_on_retr: {"/dev_hdd0/x/a.dat": N}
                               when a RETR of that file starts, N bytes are appended to it first (once per file
                               and simulator run), as if the console had changed it after the listing
Folder keys match the folder that is actually listed (with list_ignores_arg the working folder), with or
without a trailing "/".

Usage:
  console_sim.py --root DIR [--port 0] [--faults FILE] [--command-log FILE] [--verbose]
                 [--preset NAME] [--tz ZONE] [behaviour options]
  console_sim.py --generate DIR --seed N [--scale small|large|console|small-files|big-files] [--entries N]

The first line on stdout is "PORT <n>"; the server then runs until SIGTERM or SIGINT. See console_tree.py for the
generated trees.
"""

import argparse
import collections
import itertools
import json
import logging
import os
import re
import shutil
import signal
import stat
import sys
import time

# Names travel as raw bytes: every decode/encode below uses UTF-8 with surrogateescape, which needs the
# file system encoding to be UTF-8 as well.
if sys.getfilesystemencoding().lower().replace("-", "") != "utf8":
    os.execv(sys.executable, [sys.executable, "-X", "utf8"] + sys.argv)

from pyftpdlib.authorizers import AuthenticationFailed, DummyAuthorizer  # noqa: E402
from pyftpdlib.filesystems import AbstractedFS, FilesystemError  # noqa: E402
from pyftpdlib.handlers import BufferedIteratorProducer, DTPHandler, FTPHandler, _strerror  # noqa: E402
from pyftpdlib.servers import FTPServer  # noqa: E402

LISTING_COMMANDS = ("LIST", "NLST", "MLSD")
TRANSFER_COMMANDS = ("RETR", "STOR", "APPE", "STOU")
ENCODING_ERRORS = "surrogateescape"
MONTHS = ("Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec")
SIX_MONTHS = 180 * 24 * 60 * 60
PYFTPDLIB_IDLE = 300
POLL_SECONDS = 0.02
GHOST_DELAY = 0.05  # mix_arrivals: how much later the second thread on a socket answers

log = logging.getLogger("console-sim")


class Switch:
    """One behaviour: its faults-file key, its option, the kind of value and the value without a preset."""

    def __init__(self, key, kind, default, option=None, choices=None, help=""):
        self.key = key
        self.kind = kind
        self.default = default
        self.option = option or "--" + key.replace("_", "-")
        self.choices = choices
        self.help = help

    def coerce(self, value):
        if self.kind == "bool":
            return bool(value)
        if self.kind == "choice":
            value = str(value).lower()
            if value not in self.choices:
                raise ValueError("%s must be one of %s" % (self.key, ", ".join(self.choices)))
            return value
        if self.kind == "int":
            return int(value)
        if self.kind == "rate":
            return parse_rate(value)
        return float(value)


def parse_rate(value):
    """Bytes per second from 30000000, "30M" (10^6), "30Mi" (2^20), "500K", "1.5G"; 0 is no cap."""
    if isinstance(value, (int, float)):
        return float(value)
    text = str(value).strip().rstrip("/s").rstrip("B")
    m = re.match(r"^([0-9]*\.?[0-9]+)\s*([KMG]?)(i?)$", text, re.I)
    if not m:
        raise ValueError("not a rate: %r" % value)
    power = {"": 0, "K": 1, "M": 2, "G": 3}[m.group(2).upper()]
    return float(m.group(1)) * (1024 if m.group(3) else 1000) ** power


SWITCHES = [
    Switch("year_less", "bool", False, help="every date as 'Mon DD HH:MM', also for old files"),
    Switch("list_time", "choice", "local", choices=("local", "utc"), help="basis of LIST and MDTM times"),
    Switch("mfmt", "choice", "ok", choices=("ok", "501", "502", "500"), help="MFMT works, is refused or absent"),
    Switch("epsv", "choice", "ok", choices=("ok", "202", "502"), help="EPSV works, says '202 OK' or 502"),
    Switch("early_226", "bool", False, help="226 before the data connection closes"),
    Switch("early_226_hold_ms", "int", 0, help="with --early-226: keep the data connection open this long"),
    Switch("max_transfers", "int", 0, help="at most N simultaneous transfers and listings, 421 beyond"),
    Switch("idle_drop", "float", 0.0, help="drop an idle control connection silently after S seconds"),
    Switch("strict_rnto", "bool", False, help="RNTO only directly after RNFR"),
    Switch("rmd_tree", "bool", False, help="RMD removes the whole tree"),
    Switch("rnto_over_existing_fails", "bool", False, option="--rnto-no-overwrite",
           help="RNTO refuses an existing target"),
    Switch("list_ignores_arg", "bool", False, help="LIST lists the working folder whatever its argument"),
    Switch("dot_entries", "bool", False, help="listings begin with . and .."),
    Switch("follow_links", "bool", False, help="a link is listed as what it points to"),
    Switch("command_limit", "int", 0, help="a longer command line (with CR LF) ends the session"),
    Switch("no_banner", "bool", False, help="no greeting and no replies"),
    Switch("freeze", "bool", False, help="read commands, never reply; data connections stall"),
    Switch("clock_offset", "float", 0.0, help="the console's clock is S seconds ahead (negative: behind)"),
    Switch("mdtm", "choice", "ok", choices=("ok", "12", "13", "garbled", "500", "502"),
           help="MDTM with seconds, without them, one digit short, garbled, or absent"),
    Switch("rename", "choice", "ok", choices=("ok", "500", "502"), help="RNFR/RNTO work or are absent"),
    Switch("mix_arrivals", "int", 0, help="greet after MS ms; a connection arriving meanwhile mixes with the earlier"),
    Switch("mlsd", "choice", "ok", choices=("ok", "12", "utc", "500", "absent"),
           help="MLSD as pyftpdlib has it, with modify= of 12 digits, in UTC whatever LIST states, refused with 500 "
                "while FEAT lists it, or absent"),
    Switch("reply_delay_ms", "float", 0.0, help="every command is answered this many ms later (a LAN round trip)"),
    Switch("rate", "rate", 0.0, help="bytes per second for all data connections together (30M, 30Mi; 0: no cap)"),
    Switch("rest_stor", "choice", "ok", choices=("ok", "append", "ignore"),
           help="STOR after REST writes at the offset, appends whatever the offset, or starts the file afresh"),
]
SWITCH_BY_KEY = {s.key: s for s in SWITCHES}

_LOCAL = {"year_less": True, "list_time": "local", "mfmt": "501", "epsv": "502", "early_226": True,
          "strict_rnto": True, "list_ignores_arg": True, "dot_entries": True}
PRESETS = {
    "local": dict(_LOCAL),
    "utc": dict(_LOCAL, list_time="utc", mfmt="502"),
    "two": dict(_LOCAL, max_transfers=2, idle_drop=20.0, epsv="202"),
    "rmdtree": dict(_LOCAL, rmd_tree=True, rnto_over_existing_fails=True),
    # What a console costs on a LAN: a round trip per command, a shared link, two transfers at once.
    "console": dict(_LOCAL, max_transfers=2, reply_delay_ms=1.0, rate=30e6),
}


class Faults:
    """The faults file, which a test may replace at any time (write temp + rename). Read again when it changed."""

    def __init__(self, path):
        self.path = path
        self.stamp = None
        self.value = {}

    def load(self):
        if not self.path:
            return self.value
        try:
            st = os.stat(self.path)
        except FileNotFoundError:
            self.stamp, self.value = None, {}
            return self.value
        except OSError as err:
            log.warning("cannot read faults file: %s", err)
            return self.value
        stamp = (st.st_ino, st.st_size, st.st_mtime_ns, st.st_ctime_ns)
        if stamp == self.stamp:
            return self.value
        try:
            with open(self.path, "rb") as f:
                text = f.read().strip()
        except OSError as err:
            log.warning("cannot read faults file: %s", err)
            return self.value
        self.stamp = stamp
        if not text:
            self.value = {}
            return self.value
        try:
            value = json.loads(text)
            if not isinstance(value, dict):
                raise ValueError("not a JSON object")
        except ValueError as err:
            log.warning("ignoring bad faults file: %s", err)
            return self.value  # the last good one
        self.value = value
        return value


class Settings:
    """The behaviour in force: defaults, then the preset and the options, then the faults file."""

    def __init__(self, base, faults):
        self.base = base
        self.faults = faults
        self._source = None
        self._merged = None

    def current(self):
        source = self.faults.load()
        if source is not self._source:
            merged = dict(self.base)
            for key, value in source.items():
                switch = SWITCH_BY_KEY.get(key)
                if switch is None:
                    continue
                try:
                    merged[key] = switch.coerce(value)
                except (TypeError, ValueError) as err:
                    log.warning("ignoring faults key %s: %s", key, err)
            merged["faults"] = source
            self._source, self._merged = source, merged
        return self._merged

    def frozen(self):
        return self.current()["freeze"]


class CommandLog:
    def __init__(self, path):
        self.file = open(path, "ab") if path else None

    def write(self, line_bytes):
        if self.file:
            self.file.write(line_bytes + b"\n")
            self.file.flush()


def free_space_reply(root):
    free_mb = shutil.disk_usage(root).free // (1024 * 1024)
    return "226 Transfer complete [/dev_hdd0] [ %d MB free ]" % free_mb


def folder_key(path):
    """A console folder path for comparisons: no trailing slash (except for the root)."""
    path = str(path)
    return path.rstrip("/") or "/"


def names_folder(entries, folder):
    wanted = folder_key(folder)
    return any(folder_key(e) == wanted for e in (entries or []))


def console_date(mtime, utc, year_less, now):
    t = time.gmtime(mtime) if utc else time.localtime(mtime)
    if year_less or now - mtime <= SIX_MONTHS:
        return "%s %02d %02d:%02d" % (MONTHS[t.tm_mon - 1], t.tm_mday, t.tm_hour, t.tm_min)
    return "%s %02d  %d" % (MONTHS[t.tm_mon - 1], t.tm_mday, t.tm_year)


def console_line(st, name, utc, year_less, now):
    """One listing line as the consoles write them: link count 1, owner and group root."""
    return "%s 1 root root %d %s %s" % (stat.filemode(st.st_mode), st.st_size,
                                         console_date(st.st_mtime, utc, year_less, now), name)


def grown_bytes(count):
    pattern = b"appended by the console simulator after the listing\n"
    return (pattern * (count // len(pattern) + 1))[:count]


class Transfers:
    """Transfers and listings in progress on the whole server."""
    active = 0


class Bandwidth:
    """One link for every data connection of the server (rate): a bucket of bytes that fills at the rate."""
    tokens = 0.0
    stamp = time.monotonic()

    @classmethod
    def take(cls, rate, wanted):
        """(bytes that may move now, seconds to wait when none may)."""
        now = time.monotonic()
        burst = max(rate * 0.01, 16384.0)
        cls.tokens = min(burst, cls.tokens + (now - cls.stamp) * rate)
        cls.stamp = now
        chunk = min(wanted, 16384)
        if cls.tokens < chunk:
            return 0, (chunk - cls.tokens) / rate
        granted = min(wanted, int(cls.tokens))
        cls.tokens -= granted
        return granted, 0.0

    @classmethod
    def refund(cls, count):
        cls.tokens += max(count, 0)


class Arrivals:
    """With mix_arrivals: the connection whose greeting is being held, if any."""
    holding = None


class Listings:
    """Listings asked for since the start (all folders), and per folder."""
    count = 0
    per_folder = {}


def listing_lost(faults, folder, nth, seen):
    """Whether this listing (the nth of the run, the seen-th of its folder) loses its data connection."""
    if nth in [int(n) for n in (faults.get("list_lost_nth") or [])]:
        return True
    lost = faults.get("list_lost")
    if isinstance(lost, dict):
        return any(folder_key(k) == folder_key(folder) and seen <= int(n) for k, n in lost.items())
    return names_folder(lost, folder)


class RootOnly(DummyAuthorizer):
    """User root with any password (also an empty one); everyone else is refused."""

    def __init__(self, home):
        super().__init__()
        self.add_user("root", "", home, perm="elradfmwMT")

    def validate_authentication(self, username, password, handler):
        if username != "root":
            raise AuthenticationFailed("Login incorrect.")


class ShiftedStat:
    """A stat result with the modification time as the console's clock states it."""

    def __init__(self, st, offset):
        self._st = st
        self.st_mtime = st.st_mtime + offset

    def __getattr__(self, name):
        return getattr(self._st, name)


class ConsoleFS(AbstractedFS):
    """The file system as the console sees it: every time on the console's clock (clock_offset)."""

    def _offset(self):
        return self.cmd_channel.settings.current()["clock_offset"]

    def stat(self, path):
        return ShiftedStat(super().stat(path), self._offset())

    def lstat(self, path):
        return ShiftedStat(super().lstat(path), self._offset())

    def getmtime(self, path):
        return super().getmtime(path) + self._offset()

    def utime(self, path, timeval):
        return super().utime(path, timeval - self._offset())


class Ghost:
    """The session of a second server thread that serves the same socket (mix_arrivals): it has its own
    login state and answers every other command."""

    def __init__(self):
        self.user = None
        self.logged_in = False

    def reply(self, cmd):
        if cmd == "USER":
            self.user, self.logged_in = True, False
            return "331 Username ok, send password."
        if cmd == "PASS":
            if not self.user:
                return "503 Bad command sequence."
            self.logged_in = True
            return "230 User logged in."
        if cmd == "NOOP":
            return "200 NOOP ok."
        if not self.logged_in:
            return "530 Not logged in."
        return "550 Failed."


class ConsoleDTP(DTPHandler):
    """Data connection that ends listings with the free-space reply and plays the transfer faults."""

    def __init__(self, sock, cmd_channel):
        self.stall_done = False
        self.stalled = False
        super().__init__(sock, cmd_channel)

    def _frozen(self):
        return self.cmd_channel.settings.frozen()

    def _limits(self, moved):
        """Returns (bytes allowed before the next fault, fault name) for the running transfer."""
        faults = self.cmd_channel.transfer_faults
        if not faults:
            return None, None
        best = (None, None)
        stall_at = faults.get("stall_after_bytes")
        if stall_at is not None and not self.stall_done:
            best = (int(stall_at) - moved, "stall")
        drop_at = faults.get("drop_after_bytes")
        if drop_at is not None and (best[0] is None or int(drop_at) - moved < best[0]):
            best = (int(drop_at) - moved, "drop")
        return best

    def _pause(self, events, seconds=None):
        """Moves no data for `seconds`, or while the server is frozen."""
        self.stalled = True
        self.modify_ioloop_events(0)

        def resume():
            if self._closed:
                return
            if self._frozen():
                self.call_later(0.05, resume)
                return
            self.stalled = False
            self.modify_ioloop_events(events)

        self.call_later(0.05 if seconds is None else seconds, resume)

    def _act(self, fault, events):
        if fault == "drop":
            self._resp = ("426 Connection closed; transfer aborted.", logging.debug)
            self.close()
            return
        self.stall_done = True
        self._pause(events, float(self.cmd_channel.transfer_faults.get("stall_seconds", 0)))

    def _rate(self):
        return self.cmd_channel.cfg["rate"]

    def send(self, data):
        if self.stalled:
            return 0
        if self._frozen():
            self._pause(self.ioloop.WRITE)
            return 0
        room, fault = self._limits(self.tot_bytes_sent)
        if fault is not None:
            if room <= 0:
                self._act(fault, self.ioloop.WRITE)
                return 0
            data = data[:room]
        rate = self._rate()
        if rate <= 0:
            return super().send(data)
        granted, wait = Bandwidth.take(rate, len(data))
        if granted == 0:
            self._pause(self.ioloop.WRITE, wait)
            return 0
        sent = super().send(data[:granted])
        Bandwidth.refund(granted - (sent or 0))
        return sent

    def _read(self, most):
        """One read of at most `most` bytes (the shared link's share when there is a rate)."""
        rate = self._rate()
        granted = most
        if rate > 0:
            granted, wait = Bandwidth.take(rate, most)
            if granted == 0:
                self._pause(self.ioloop.READ, wait)
                return
        before = self.tot_bytes_received
        self.ac_in_buffer_size = granted
        try:
            super().handle_read()
        finally:
            self.ac_in_buffer_size = DTPHandler.ac_in_buffer_size
        if rate > 0:
            Bandwidth.refund(granted - (self.tot_bytes_received - before))

    def handle_read(self):
        if self.stalled:
            return
        if self._frozen():
            return self._pause(self.ioloop.READ)
        room, fault = self._limits(self.tot_bytes_received)
        if fault is None:
            return self._read(DTPHandler.ac_in_buffer_size)
        if room <= 0:
            return self._act(fault, self.ioloop.READ)
        self._read(min(DTPHandler.ac_in_buffer_size, room))
        if not self._closed and self._limits(self.tot_bytes_received)[0] == 0:
            self._act(fault, self.ioloop.READ)

    handle_read_event = handle_read

    def handle_timeout(self):
        if self._frozen():
            return  # a frozen console drops nothing
        super().handle_timeout()

    def close(self):
        if self._closed:
            return super().close()
        channel = self.cmd_channel
        if self._resp and self._resp[0].startswith("226"):
            if self.cmd in ("LIST", "MLSD") and channel.cut_listing:
                self._resp = ("426 Connection closed; transfer aborted.", self._resp[1])
            elif self.cmd in LISTING_COMMANDS and channel.fs is not None:
                said = (channel.cfg or {}).get("faults", {}).get("list_reply")
                self._resp = (said or free_space_reply(channel.fs.root), self._resp[1])
        if self.cmd in ("LIST", "MLSD"):
            channel.cut_listing = False
        cfg = channel.cfg
        if cfg["early_226"] and not self.receive and self._resp and self._resp[0].startswith("226"):
            # The console's habit: the reply first, then the data connection closes.
            resp, self._resp = self._resp, ()
            hold = cfg["early_226_hold_ms"]
            if hold > 0 and self.socket is not None:
                kept = self.socket.dup()  # keeps the connection open after close() below
                channel.ioloop.call_later(hold / 1000.0, kept.close)
            channel.respond(resp[0], logfun=resp[1])
        super().close()


class ConsoleHandler(FTPHandler):
    dtp_handler = ConsoleDTP
    abstracted_fs = ConsoleFS
    banner = "Tessaly console simulator ready."
    use_gmt_times = False
    use_sendfile = False          # the data faults count bytes in send()
    unicode_errors = ENCODING_ERRORS
    auth_failed_timeout = 0
    settings = None               # set by serve()
    command_log = None
    grown = set()                 # files grow_on_retr has already grown

    def __init__(self, conn, server, ioloop=None):
        self.silent = False
        self.holding = False
        self.hold_timer = None
        self.ghost = None          # mix_arrivals: the other thread's session on this socket
        self.turns = 0
        self.deferred = collections.deque()  # reply_delay_ms: command lines waiting for their turn
        self.cfg = self.settings.current()
        self.transfer_faults = None
        self.cut_listing = False
        self.slot = False
        self.timeout = self._idle_timeout(self.cfg)
        super().__init__(conn, server, ioloop)
        self._current_type = "i"

    @staticmethod
    def _idle_timeout(cfg):
        return cfg["idle_drop"] if cfg["idle_drop"] > 0 else PYFTPDLIB_IDLE

    # --- connection

    def handle(self):
        self.cfg = self.settings.current()
        if self.cfg["no_banner"] or self.cfg["freeze"]:
            self.silent = True
            return
        hold = self.cfg["mix_arrivals"]
        if hold > 0:
            # The console hands the new socket to its thread through one shared variable: a connection that
            # arrives before the earlier one's thread took it leaves the earlier one unserved, and two
            # threads serve the later one.
            earlier = Arrivals.holding
            if earlier is not None and earlier.holding and not earlier._closed:
                earlier.holding = False
                earlier.hold_timer.cancel()
                earlier.silent = True
                self.ghost = Ghost()
                log.debug("connections arrived together: one gets no greeting, the other two")
            Arrivals.holding = self
            self.holding = True
            self.hold_timer = self.ioloop.call_later(hold / 1000.0, self._greet, _errback=self.handle_error)
            return
        super().handle()

    def _greet(self):
        self.holding = False
        if Arrivals.holding is self:
            Arrivals.holding = None
        if self._closed:
            return
        super().handle()
        if self.ghost is not None:
            self._ghost_says("220 %s" % self.banner)

    def _ghost_says(self, reply, then_close=False):
        """A reply of the other thread on this socket, which answers a moment later than this one."""

        def say():
            if self._closed:
                return
            self.respond(reply)
            if then_close:
                self.close_when_done()

        self.ioloop.call_later(GHOST_DELAY, say, _errback=self.handle_error)

    def handle_timeout(self):
        if self.settings.frozen():
            self._idler = self.ioloop.call_later(self.timeout, self.handle_timeout, _errback=self.handle_error)
            return
        if self.silent:
            self.close()
            return
        if self.settings.current()["idle_drop"] > 0:
            log.debug("idle control connection dropped")
            self.close()
            return
        super().handle_timeout()

    def close(self):
        self._release_slot()
        if self.hold_timer is not None and not self.hold_timer.cancelled:
            self.hold_timer.cancel()
        if Arrivals.holding is self:
            Arrivals.holding = None
        super().close()

    def push(self, s):
        if self.settings.frozen():
            return
        asynchat_push = super(FTPHandler, self).push
        asynchat_push(s.encode("utf8", ENCODING_ERRORS))

    def collect_incoming_data(self, data):
        if self._closed:
            return
        limit = self.settings.current()["command_limit"]
        if limit and self._in_buffer_len + len(data) + 2 > limit:
            log.warning("command line longer than %d bytes: session ended", limit)
            self.close()
            return
        super().collect_incoming_data(data)

    def found_terminator(self):
        if self._closed:
            return
        if self.silent or self.settings.frozen():
            line = b"".join(self._in_buffer)
            self._in_buffer = []
            self._in_buffer_len = 0
            self._log_line(line.decode("utf8", ENCODING_ERRORS))
            return
        delay = self.settings.current()["reply_delay_ms"]
        if delay <= 0 and not self.deferred:
            super().found_terminator()
            return
        # A command reaches the console a moment later (reply_delay_ms): taken in order, one at a time.
        self.deferred.append(b"".join(self._in_buffer))
        self._in_buffer = []
        self._in_buffer_len = 0
        if len(self.deferred) == 1:
            self.ioloop.call_later(max(delay, 0) / 1000.0, self._run_deferred, _errback=self.handle_error)

    def _run_deferred(self):
        if self._closed or not self.deferred:
            return
        line = self.deferred.popleft()
        self._in_buffer = [line]
        self._in_buffer_len = len(line)
        super().found_terminator()
        if self.deferred and not self._closed:
            delay = self.settings.current()["reply_delay_ms"]
            self.ioloop.call_later(max(delay, 0) / 1000.0, self._run_deferred, _errback=self.handle_error)

    def _log_line(self, line):
        cmd = line.split(" ")[0]
        if cmd.upper() == "PASS":
            line = cmd + " ****"
        self.command_log.write(line.encode("utf8", ENCODING_ERRORS))

    def _console_path(self, arg):
        return self.fs.fs2ftp(self.fs.ftp2fs(arg))

    def _refused(self, cmd, arg, faults):
        for entry in faults.get("refuse", []):
            name, _, path = str(entry).partition(" ")
            if name.upper() != cmd:
                continue
            if not path:
                return True
            if self.fs is not None and arg and folder_key(self._console_path(arg)) == folder_key(path):
                return True
        return False

    def _apply_idle(self, cfg):
        wanted = self._idle_timeout(cfg)
        if wanted == self.timeout:
            return
        self.timeout = wanted
        if self._idler is not None and not self._idler.cancelled:
            self._idler.cancel()
            self._idler = self.ioloop.call_later(wanted, self.handle_timeout, _errback=self.handle_error)

    def _grow(self, arg, faults):
        grow = faults.get("grow_on_retr") or {}
        if not grow or self.fs is None or not arg:
            return
        path = self._console_path(arg)
        for key, count in grow.items():
            if folder_key(key) == path and path not in ConsoleHandler.grown:
                ConsoleHandler.grown.add(path)
                real = self.fs.ftp2fs(path)
                if os.path.isfile(real):
                    with open(real, "ab") as f:
                        f.write(grown_bytes(int(count)))

    def _take_slot(self):
        if not self.slot:
            self.slot = True
            Transfers.active += 1

    def _release_slot(self):
        if self.slot:
            self.slot = False
            Transfers.active -= 1

    def _on_dtp_close(self):
        self._release_slot()
        super()._on_dtp_close()

    def pre_process_command(self, line, cmd, arg):
        self._log_line(line)
        if self.ghost is not None:
            self.turns += 1
            if self.turns % 2 == 0:
                self._ghost_says(self.ghost.reply(cmd), then_close=cmd == "QUIT")
                return
        cfg = self.cfg = self.settings.current()
        faults = cfg["faults"]
        self._apply_idle(cfg)
        self.use_gmt_times = cfg["list_time"] == "utc"
        if cfg["strict_rnto"] and cmd != "RNTO":
            self._rnfr = None
        if cmd in TRANSFER_COMMANDS:
            self.transfer_faults = faults
        elif cmd in LISTING_COMMANDS:
            self.transfer_faults = None  # listings are never cut by the transfer faults
        if self._refused(cmd, arg, faults):
            self.respond("550 Refused by test.")
            return
        if cmd in ("MLSD", "MLST") and self.authenticated and (cfg["mlsd"] == "absent" or
                                                               (cfg["mlsd"] == "500" and cmd == "MLSD")):
            self.respond('500 Command "%s" not understood.' % cmd)
            return
        if cmd == "MFMT" and self.authenticated and cfg["mfmt"] != "ok":
            self.respond({"501": "501 Cannot set file times.",
                          "502": "502 Command not implemented.",
                          "500": '500 Command "MFMT" not understood.'}[cfg["mfmt"]])
            return
        if cmd == "RETR" and self.authenticated:
            self._grow(arg, faults)
        limited = cfg["max_transfers"] > 0 and self.authenticated \
            and cmd in TRANSFER_COMMANDS + LISTING_COMMANDS
        if not limited:
            super().pre_process_command(line, cmd, arg)
            return
        if not self.slot and Transfers.active >= cfg["max_transfers"]:
            self._shutdown_connecting_dtp()
            if self.data_channel is not None and not self.data_channel.transfer_in_progress():
                self.data_channel.close()
            self.respond("421 Max concurrent transfers reached")
            return
        self._take_slot()
        try:
            super().pre_process_command(line, cmd, arg)
        finally:
            if not self._last_response.startswith(("150", "125")):
                self._release_slot()

    # --- commands that differ from pyftpdlib's defaults

    def ftp_TYPE(self, line):
        super().ftp_TYPE(line)
        self._current_type = "i"  # transfers are always binary, as on the console

    def ftp_FEAT(self, line):
        hidden = set()
        if self.cfg["mfmt"] in ("500", "502"):
            hidden.add("MFMT")
        if self.cfg["epsv"] == "502":
            hidden.add("EPSV")
        if self.cfg["mlsd"] == "absent":
            hidden.update(("MLSD", "MLST"))
        if not hidden:
            return super().ftp_FEAT(line)
        self.proto_cmds = {k: v for k, v in type(self).proto_cmds.items() if k not in hidden}
        try:
            return super().ftp_FEAT(line)
        finally:
            del self.proto_cmds

    def ftp_EPSV(self, line):
        if self.cfg["epsv"] == "202":
            self.respond("202 OK")
        elif self.cfg["epsv"] == "502":
            self.respond("502 Command not implemented.")
        else:
            super().ftp_EPSV(line)

    def _listing_lines(self, basedir, names, dots):
        """Encoded listing lines: the console's form when a listing switch is on, else pyftpdlib's."""
        cfg = self.cfg
        if not (cfg["year_less"] or cfg["dot_entries"] or cfg["follow_links"]):
            return self.fs.format_list(basedir, names)
        utc = cfg["list_time"] == "utc"
        now = time.time() + cfg["clock_offset"]
        entries = []
        if dots and cfg["dot_entries"]:
            at_root = os.path.realpath(basedir) == os.path.realpath(self.fs.root)
            entries += [(".", basedir), ("..", basedir if at_root else os.path.dirname(basedir))]
        entries += [(name, os.path.join(basedir, name)) for name in names]

        def lines():
            for name, full in entries:
                try:
                    st = self.fs.stat(full) if cfg["follow_links"] else self.fs.lstat(full)
                except OSError:
                    continue
                yield (console_line(st, name, utc, cfg["year_less"], now) + "\r\n").encode("utf8", ENCODING_ERRORS)

        return lines()

    def ftp_LIST(self, path):
        cfg = self.cfg
        faults = cfg["faults"]
        if cfg["list_ignores_arg"]:
            path = self.fs.ftp2fs(self.fs.cwd)
        folder = self.fs.fs2ftp(path)
        if names_folder(faults.get("list_fails"), folder):
            self.respond("550 Cannot list folder.")
            return
        extra = []
        try:
            if self.fs.isdir(path):
                names = sorted(self.run_as_current_user(self.fs.listdir, path))
                lines = self._listing_lines(path, names, dots=True)
                for key, added in (faults.get("extra_list_lines") or {}).items():
                    if folder_key(key) == folder_key(folder):
                        extra += [(str(a) + "\r\n").encode("utf8", ENCODING_ERRORS) for a in added]
            else:
                basedir, filename = os.path.split(path)
                self.fs.lstat(path)  # fails for a missing path
                lines = self._listing_lines(basedir, [filename], dots=False)
        except (OSError, FilesystemError) as err:
            self.respond("550 %s." % _strerror(err))
            return
        lines = itertools.chain(lines, extra)
        Listings.count += 1
        key = folder_key(folder)
        Listings.per_folder[key] = Listings.per_folder.get(key, 0) + 1
        if listing_lost(faults, folder, Listings.count, Listings.per_folder[key]):
            # The data connection is lost to the server: no byte and no end, while the session answers on.
            log.debug("listing of %s: data connection lost", folder)
            self.respond("150 File status okay. About to open data connection.")
            return path
        if names_folder(faults.get("list_cut"), folder):
            data = b"".join(lines)
            self.cut_listing = True
            self.push_dtp_data(data[: len(data) // 2], cmd="LIST")
        else:
            self.push_dtp_data(BufferedIteratorProducer(lines), isproducer=True, cmd="LIST")
        return path

    def ftp_MLSD(self, path):
        cfg = self.cfg
        faults = cfg["faults"]
        folder = self.fs.fs2ftp(path)
        # A folder that cannot be listed, or whose listing is lost or cut, is so for MLSD as for LIST; lines
        # added to its LIST make its MLSD odd too (a client then lists by LIST).
        if names_folder(faults.get("mlsd_fails"), folder) or names_folder(faults.get("list_fails"), folder):
            self.respond("550 Cannot list folder.")
            return
        if not self.fs.isdir(path):
            self.respond("501 No such directory.")
            return
        try:
            names = self.run_as_current_user(self.fs.listdir, path)
        except (OSError, FilesystemError) as err:
            self.respond("550 %s." % _strerror(err))
            return
        gmt = self.use_gmt_times
        if cfg["mlsd"] == "utc":
            # The console server whose modify= facts are UTC while its LIST and MDTM state its local time.
            self.use_gmt_times = True
        try:
            lines = list(self.fs.format_mlsx(path, names, self.authorizer.get_perms(self.username),
                                             self._current_facts))
        finally:
            self.use_gmt_times = gmt
        if cfg["mlsd"] == "12":
            # The console server whose MDTM has no room for the seconds writes modify= the same way.
            lines = (re.sub(rb"modify=([0-9]{12})[0-9]{2}", rb"modify=\1", line) for line in lines)
        extra = []
        for fault in ("mlsd_extra_lines", "extra_list_lines"):
            for key, added in (faults.get(fault) or {}).items():
                if folder_key(key) == folder_key(folder):
                    extra += [(str(a) + "\r\n").encode("utf8", ENCODING_ERRORS) for a in added]
        lines = itertools.chain(lines, extra)
        Listings.count += 1
        key = folder_key(folder)
        Listings.per_folder[key] = Listings.per_folder.get(key, 0) + 1
        if listing_lost(faults, folder, Listings.count, Listings.per_folder[key]):
            log.debug("listing of %s: data connection lost", folder)
            self.respond("150 File status okay. About to open data connection.")
            return path
        if names_folder(faults.get("mlsd_cut"), folder) or names_folder(faults.get("list_cut"), folder):
            data = b"".join(lines)
            self.cut_listing = True
            self.push_dtp_data(data[: len(data) // 2], cmd="MLSD")
        else:
            self.push_dtp_data(BufferedIteratorProducer(lines), isproducer=True, cmd="MLSD")
        return path

    def ftp_STOR(self, file, mode="w"):
        how = self.cfg["rest_stor"]
        if mode == "w" and self._restart_position and how != "ok":
            self._restart_position = 0
            if how == "append":
                mode = "a"
        return super().ftp_STOR(file, mode)

    def ftp_RMD(self, path):
        if self.cfg["rmd_tree"] and os.path.isdir(path) and not os.path.islink(path) \
                and os.path.realpath(path) != os.path.realpath(self.fs.root):
            try:
                shutil.rmtree(path)
            except OSError as err:
                self.respond("550 %s." % _strerror(err))
                return
            self.respond("250 Directory removed.")
            return
        super().ftp_RMD(path)

    def ftp_MDTM(self, path):
        form = self.cfg["mdtm"]
        if form == "ok":
            return super().ftp_MDTM(path)
        if form in ("500", "502"):
            self.respond({"500": '500 Command "MDTM" not understood.', "502": "502 Command not implemented."}[form])
            return
        if not self.fs.isfile(self.fs.realpath(path)):
            self.respond("550 %s is not retrievable" % self.fs.fs2ftp(path))
            return
        try:
            secs = self.run_as_current_user(self.fs.getmtime, path)
            digits = time.strftime("%Y%m%d%H%M%S", (time.gmtime if self.use_gmt_times else time.localtime)(secs))
        except (ValueError, OSError, FilesystemError) as err:
            self.respond("550 %s." % _strerror(err) if not isinstance(err, ValueError) else "550 No time.")
            return
        # What a formatting buffer too short for the time leaves in the reply.
        answer = {"12": digits[:12], "13": digits[:13], "garbled": digits[:7] + "\x03\udc9c?" + digits[10:12]}[form]
        self.respond("213 %s" % answer)
        return path

    def ftp_RNFR(self, path):
        if self.cfg["rename"] != "ok":
            self.respond(self._absent("RNFR"))
            return
        return super().ftp_RNFR(path)

    def _absent(self, command):
        if self.cfg["rename"] == "500":
            return '500 Command "%s" not understood.' % command
        return "502 Command not implemented."

    def ftp_RNTO(self, path):
        if self.cfg["rename"] != "ok":
            self._rnfr = None
            self.respond(self._absent("RNTO"))
            return
        if self._rnfr and self.cfg["rnto_over_existing_fails"] and os.path.lexists(path):
            self._rnfr = None
            self.respond("550 Rename failed: target exists.")
            return
        return super().ftp_RNTO(path)


def check_zone(zone):
    try:
        import zoneinfo
        zoneinfo.ZoneInfo(zone)
        return
    except Exception:  # noqa: BLE001 - any failure means "not a zone name"
        pass
    if not re.match(r"^[A-Za-z<][^,]*[0-9]", zone):
        sys.exit("console_sim: unknown time zone: %s" % zone)


def base_settings(args):
    base = {s.key: s.default for s in SWITCHES}
    if args.preset:
        base.update(PRESETS[args.preset])
    for s in SWITCHES:
        value = getattr(args, s.key)
        if value is not None:
            base[s.key] = s.coerce(value)
    return base


def serve(args):
    root = os.path.abspath(args.root)
    if not os.path.isdir(root):
        sys.exit("console_sim: no such folder: %s" % root)
    if args.tz:
        check_zone(args.tz)
        os.environ["TZ"] = args.tz
        time.tzset()
    handler = ConsoleHandler
    handler.settings = Settings(base_settings(args), Faults(args.faults))
    handler.command_log = CommandLog(args.command_log)
    handler.authorizer = RootOnly(root)
    server = FTPServer(("127.0.0.1", args.port), handler)

    def stop(signum, frame):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print("PORT %d" % server.socket.getsockname()[1], flush=True)
    run(server)


def run(server):
    """The server's loop: timers first, then a poll until the next one is due (at most POLL_SECONDS).
    pyftpdlib's own loop waits its whole timeout before it runs a timer, which would turn a 1 ms reply delay
    into 20 ms; and its epoll loop reads a timeout of 0 as "wait forever"."""
    ioloop = server.ioloop
    try:
        while ioloop.socket_map:
            soonest = ioloop.sched.poll()
            ioloop.poll(POLL_SECONDS if soonest is None else min(max(soonest, 0.0002), POLL_SECONDS))
    except (KeyboardInterrupt, SystemExit):
        pass
    server.close_all()


def main():
    parser = argparse.ArgumentParser(description="A console-like FTP server on 127.0.0.1.")
    parser.add_argument("--root", help="folder served as the console's file system")
    parser.add_argument("--port", type=int, default=0, help="0 picks a free port")
    parser.add_argument("--faults", help="JSON file with fault and behaviour switches, read at every command")
    parser.add_argument("--command-log", help="append every received command line to this file")
    parser.add_argument("--verbose", action="store_true", help="log the FTP dialogue on stderr")
    parser.add_argument("--preset", choices=sorted(PRESETS), help="a console server's habits, see above")
    parser.add_argument("--tz", metavar="ZONE", help="the console's time zone, e.g. Europe/Berlin")
    for s in SWITCHES:
        if s.kind == "bool":
            parser.add_argument(s.option, dest=s.key, action="store_const", const=True, default=None, help=s.help)
        elif s.kind == "choice":
            parser.add_argument(s.option, dest=s.key, choices=s.choices, default=None, help=s.help)
        elif s.kind == "rate":
            parser.add_argument(s.option, dest=s.key, default=None, help=s.help)
        else:
            parser.add_argument(s.option, dest=s.key, type=int if s.kind == "int" else float, default=None,
                                help=s.help)
    parser.add_argument("--generate", metavar="DIR", help="write a sample console tree into DIR and exit")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--scale", default="small",
                        choices=("small", "large", "console", "small-files", "big-files"))
    parser.add_argument("--entries", type=int, help="with --generate: a large tree of about N files and folders")
    args = parser.parse_args()

    logging.basicConfig(level=logging.DEBUG if args.verbose else logging.WARNING,
                        format="console-sim: %(message)s")
    if args.generate:
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        import console_tree
        stats = console_tree.generate(args.generate, args.seed, args.scale, entries=args.entries)
        print("generated %d files, %d folders, %d bytes" % stats, flush=True)
        return
    if not args.root:
        parser.error("--root or --generate is required")
    serve(args)


if __name__ == "__main__":
    main()
