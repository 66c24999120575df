#!/usr/bin/python3
"""A console-like FTP server for tests and the demo.

Serves a folder as the console's file system (DIR/dev_hdd0/... is /dev_hdd0/...), accepts user "root" with any
password, lists in Unix `ls -l` form with local times, and ends every listing with the console's free-space
reply. Faults for tests come from a JSON file that is read again at the start of every command:

  drop_after_bytes: N          RETR/STOR/APPE: close the data connection after N bytes, reply 426
  stall_after_bytes: N,        RETR/STOR/APPE: move no data for S seconds after N bytes, then go on
  stall_seconds: S
  refuse: ["DELE", ...]        reply "550 Refused by test." to these commands
  no_banner: true              new control connections get no banner and no replies at all
  extra_list_lines: {"/dev_hdd0/x/": ["raw ls -l line", ...]}   appended to the LIST output of that folder
  rnto_over_existing_fails: true   RNTO refuses when the target exists

Usage:
  console_sim.py --root DIR [--port 0] [--faults FILE] [--command-log FILE] [--verbose]
  console_sim.py --generate DIR --seed N [--scale small|large]

The first line on stdout is "PORT <n>"; the server then runs until SIGTERM or SIGINT.
"""

import argparse
import itertools
import json
import logging
import os
import shutil
import signal
import sys

# Names travel as raw bytes: every decode/encode below uses UTF-8 with surrogateescape, which needs the
# file system encoding to be UTF-8 as well.
if sys.getfilesystemencoding().lower().replace("-", "") != "utf8":
    os.execv(sys.executable, [sys.executable, "-X", "utf8"] + sys.argv)

from pyftpdlib.authorizers import AuthenticationFailed, DummyAuthorizer  # noqa: E402
from pyftpdlib.filesystems import AbstractedFS  # noqa: E402
from pyftpdlib.handlers import DTPHandler, FTPHandler  # noqa: E402
from pyftpdlib.servers import FTPServer  # noqa: E402

LISTING_COMMANDS = ("LIST", "NLST", "MLSD")
TRANSFER_COMMANDS = ("RETR", "STOR", "APPE", "STOU")
ENCODING_ERRORS = "surrogateescape"

log = logging.getLogger("console-sim")


class Faults:
    """The fault switches, read from a file that a test may replace at any time (write temp + rename)."""

    def __init__(self, path):
        self.path = path
        self.last_good = {}

    def load(self):
        if not self.path:
            return {}
        try:
            with open(self.path, "rb") as f:
                text = f.read().strip()
        except FileNotFoundError:
            self.last_good = {}
            return {}
        except OSError as err:
            log.warning("cannot read faults file: %s", err)
            return self.last_good
        if not text:
            self.last_good = {}
            return {}
        try:
            value = json.loads(text)
            if not isinstance(value, dict):
                raise ValueError("not a JSON object")
        except ValueError as err:
            log.warning("ignoring bad faults file: %s", err)
            return self.last_good
        self.last_good = value
        return value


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


class RootOnly(DummyAuthorizer):
    """User root with any password (also an empty one); everyone else is refused."""

    def __init__(self, home):
        super().__init__()
        self.add_user("root", "", home, perm="elradfmwMT")

    def validate_authentication(self, username, password, handler):
        if username != "root":
            raise AuthenticationFailed("Login incorrect.")


class ConsoleFS(AbstractedFS):
    def format_list(self, basedir, listing, ignore_err=True):
        extra = self.cmd_channel.pending_list_lines or []
        self.cmd_channel.pending_list_lines = None
        encoded = [(line + "\r\n").encode("utf8", ENCODING_ERRORS) for line in extra]
        return itertools.chain(super().format_list(basedir, listing, ignore_err), encoded)


class ConsoleDTP(DTPHandler):
    """Data connection that ends listings with the free-space reply and plays the transfer faults."""

    def __init__(self, sock, cmd_channel):
        self.stall_done = False
        self.stalled = False
        super().__init__(sock, cmd_channel)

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

    def _act(self, fault, events):
        if fault == "drop":
            self._resp = ("426 Connection closed; transfer aborted.", logging.debug)
            self.close()
            return
        seconds = float(self.cmd_channel.transfer_faults.get("stall_seconds", 0))
        self.stall_done = True
        self.stalled = True
        self.modify_ioloop_events(0)

        def resume():
            self.stalled = False
            if not self._closed:
                self.modify_ioloop_events(events)

        self.call_later(seconds, resume)

    def send(self, data):
        if self.stalled:
            return 0
        room, fault = self._limits(self.tot_bytes_sent)
        if fault is not None:
            if room <= 0:
                self._act(fault, self.ioloop.WRITE)
                return 0
            data = data[:room]
        return super().send(data)

    def handle_read(self):
        if self.stalled:
            return
        room, fault = self._limits(self.tot_bytes_received)
        if fault is None:
            return super().handle_read()
        if room <= 0:
            return self._act(fault, self.ioloop.READ)
        self.ac_in_buffer_size = min(DTPHandler.ac_in_buffer_size, room)
        try:
            super().handle_read()
        finally:
            self.ac_in_buffer_size = DTPHandler.ac_in_buffer_size
        if not self._closed and self._limits(self.tot_bytes_received)[0] == 0:
            self._act(fault, self.ioloop.READ)

    handle_read_event = handle_read

    def close(self):
        if not self._closed and self._resp and self._resp[0].startswith("226") \
                and self.cmd in LISTING_COMMANDS:
            fs = self.cmd_channel.fs
            if fs is not None:
                self._resp = (free_space_reply(fs.root), self._resp[1])
        super().close()


class ConsoleHandler(FTPHandler):
    dtp_handler = ConsoleDTP
    abstracted_fs = ConsoleFS
    banner = "Tessaly console simulator ready."
    use_gmt_times = False
    use_sendfile = False          # the data faults count bytes in send()
    unicode_errors = ENCODING_ERRORS
    auth_failed_timeout = 0
    faults = None                 # set by main()
    command_log = None

    def __init__(self, conn, server, ioloop=None):
        self.silent = False
        self.current_faults = {}
        self.transfer_faults = None
        self.pending_list_lines = None
        super().__init__(conn, server, ioloop)
        self._current_type = "i"

    # --- connection

    def handle(self):
        if self.faults.load().get("no_banner"):
            self.silent = True
            return
        super().handle()

    def handle_timeout(self):
        if self.silent:
            self.close()
        else:
            super().handle_timeout()

    def push(self, s):
        asynchat_push = super(FTPHandler, self).push
        asynchat_push(s.encode("utf8", ENCODING_ERRORS))

    def found_terminator(self):
        if self.silent:
            line = b"".join(self._in_buffer)
            self._in_buffer = []
            self._in_buffer_len = 0
            self._log_line(line.decode("utf8", ENCODING_ERRORS))
            return
        super().found_terminator()

    def _log_line(self, line):
        cmd = line.split(" ")[0]
        if cmd.upper() == "PASS":
            line = cmd + " ****"
        self.command_log.write(line.encode("utf8", ENCODING_ERRORS))

    def pre_process_command(self, line, cmd, arg):
        self._log_line(line)
        self.current_faults = self.faults.load()
        if cmd in TRANSFER_COMMANDS:
            self.transfer_faults = self.current_faults
        elif cmd in LISTING_COMMANDS:
            self.transfer_faults = None  # listings are never cut
        refused = [str(c).upper() for c in self.current_faults.get("refuse", [])]
        if cmd in refused:
            self.respond("550 Refused by test.")
            return
        super().pre_process_command(line, cmd, arg)

    # --- commands that differ from pyftpdlib's defaults

    def ftp_TYPE(self, line):
        super().ftp_TYPE(line)
        self._current_type = "i"  # transfers are always binary, as on the console

    def ftp_LIST(self, path):
        self.pending_list_lines = None
        extra = self.current_faults.get("extra_list_lines") or {}
        if extra and self.fs.isdir(path):
            wanted = self.fs.fs2ftp(path).rstrip("/")
            for folder, lines in extra.items():
                if folder.rstrip("/") == wanted:
                    self.pending_list_lines = list(lines)
        return super().ftp_LIST(path)

    def ftp_RNTO(self, path):
        if self._rnfr and self.current_faults.get("rnto_over_existing_fails") and os.path.lexists(path):
            self._rnfr = None
            self.respond("550 Rename failed: target exists.")
            return
        return super().ftp_RNTO(path)


def serve(args):
    root = os.path.abspath(args.root)
    if not os.path.isdir(root):
        sys.exit("console_sim: no such folder: %s" % root)
    ConsoleHandler.faults = Faults(args.faults)
    ConsoleHandler.command_log = CommandLog(args.command_log)
    handler = ConsoleHandler
    handler.authorizer = RootOnly(root)
    server = FTPServer(("127.0.0.1", args.port), handler)

    def stop(signum, frame):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print("PORT %d" % server.socket.getsockname()[1], flush=True)
    server.serve_forever(handle_exit=True)


def main():
    parser = argparse.ArgumentParser(description="A console-like FTP server on 127.0.0.1.")
    parser.add_argument("--root", help="folder served as the console's file system")
    parser.add_argument("--port", type=int, default=0, help="0 picks a free port")
    parser.add_argument("--faults", help="JSON file with fault switches, read at every command")
    parser.add_argument("--command-log", help="append every received command line to this file")
    parser.add_argument("--verbose", action="store_true", help="log the FTP dialogue on stderr")
    parser.add_argument("--generate", metavar="DIR", help="write a sample console tree into DIR and exit")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--scale", choices=("small", "large"), default="small")
    args = parser.parse_args()

    logging.basicConfig(level=logging.DEBUG if args.verbose else logging.WARNING,
                        format="console-sim: %(message)s")
    if args.generate:
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        import console_tree
        stats = console_tree.generate(args.generate, args.seed, args.scale)
        print("generated %d files, %d folders, %d bytes" % stats, flush=True)
        return
    if not args.root:
        parser.error("--root or --generate is required")
    serve(args)


if __name__ == "__main__":
    main()
