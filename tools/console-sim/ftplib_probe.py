#!/usr/bin/python3
"""Drives an FTP server with Python's ftplib, as an independent client for tests.

  ftplib_probe.py [--timeout S] HOST PORT USER PASSWORD ACTION...

Actions (each followed by its arguments as separate words):
  list PATH | nlst PATH | retr PATH LOCALFILE | stor LOCALFILE PATH | cmd "RAW COMMAND" | sleep SECONDS
  order PATH             RETR of a small file without reading its data until the final reply has come; then
                         tells whether the data connection had already closed ("close-first") or was still
                         open ("reply-first"), and reads the data
  parallel "CMD|CMD|..." one more session per command, each started (PASV, the command, its first reply) while
                         the earlier ones hold their data connections unread; then all are read to the end
  together N             N more connections opened at once; after a second each tells how many greetings it
                         got, then sends "USER x" and tells the reply lines that came within a second

Output, one record per line, "tag<TAB>text", texts byte-exact as the server sent them:
  welcome / login        the banner and the login reply
  line                   one line of a listing
  reply                  the final reply of an action
  bytes                  the number of bytes a retr received (also when it failed)
  error                  an action failed: the server's reply or the exception
  order                  close-first or reply-first (order)
  started / final        first and final reply of each command of a parallel action, in command order
  greetings / answers    per connection of a together action: "I COUNT" and "I LINE|LINE|..." ("I -" for none)
Paths are sent byte-exact as given on the command line.
"""

import ftplib
import os
import socket
import sys
import time

out = sys.stdout.buffer


def emit(tag, text):
    out.write(tag.encode("ascii") + b"\t" + str(text).encode("latin-1", "replace") + b"\n")
    out.flush()


def wire(arg):
    """Command-line bytes as a latin-1 text, so that ftplib sends exactly these bytes."""
    return os.fsencode(arg).decode("latin-1")


def run_action(ftp, name, args):
    if name in ("list", "nlst"):
        verb = "LIST" if name == "list" else "NLST"
        path = wire(args[0])
        emit("reply", ftp.retrlines(verb + (" " + path if path else ""), lambda line: emit("line", line)))
    elif name == "retr":
        received = [0]
        with open(args[1], "wb") as f:
            def take(data):
                received[0] += len(data)
                f.write(data)
            try:
                emit("reply", ftp.retrbinary("RETR " + wire(args[0]), take))
            finally:
                emit("bytes", received[0])
    elif name == "stor":
        with open(args[0], "rb") as f:
            try:
                emit("reply", ftp.storbinary("STOR " + wire(args[1]), f))
            except OSError as err:
                # The data connection broke: the server's verdict is still on the control connection.
                emit("error", "%s: %s" % (type(err).__name__, err))
                emit("reply", ftp.getresp())
    elif name == "cmd":
        emit("reply", ftp.sendcmd(wire(args[0])))
    elif name == "sleep":
        time.sleep(float(args[0]))
    elif name == "order":
        order(ftp, wire(args[0]))
    elif name == "parallel":
        parallel(ftp, args[0])
    elif name == "together":
        together(ftp, int(args[0]))
    else:
        raise SystemExit("ftplib_probe: unknown action %r" % name)


def open_data(ftp, command):
    """PASV, connect, send the command; returns (data socket, first reply). Raises ftplib errors."""
    host, port = ftplib.parse227(ftp.sendcmd("PASV"))
    conn = socket.create_connection((host, port), ftp.timeout)
    try:
        return conn, ftp.sendcmd(command)
    except BaseException:
        conn.close()
        raise


def read_all(conn):
    total = 0
    while True:
        chunk = conn.recv(65536)
        if not chunk:
            return total
        total += len(chunk)


def order(ftp, path):
    ftp.voidcmd("TYPE I")
    conn, _ = open_data(ftp, "RETR " + path)
    with conn:
        final = ftp.getresp()
        conn.setblocking(False)
        got, closed = 0, False
        try:
            while True:
                chunk = conn.recv(65536)
                if not chunk:
                    closed = True
                    break
                got += len(chunk)
        except BlockingIOError:
            pass
        emit("order", "close-first" if closed else "reply-first")
        conn.setblocking(True)
        conn.settimeout(ftp.timeout)
        if not closed:
            got += read_all(conn)
    emit("bytes", got)
    emit("reply", final)


def parallel(ftp, spec):
    sessions = []
    try:
        for command in spec.split("|"):
            other = ftplib.FTP(encoding="latin-1", timeout=ftp.timeout)
            other.connect(ftp.host, ftp.port)
            other.login(ftp.probe_user, ftp.probe_password)
            other.voidcmd("TYPE I")
            try:
                conn, first = open_data(other, wire(command))
            except ftplib.Error as err:
                emit("started", err)
                sessions.append((other, None))
                continue
            emit("started", first)
            sessions.append((other, conn))
        for other, conn in sessions:
            if conn is None:
                emit("final", "-")
                continue
            with conn:
                read_all(conn)
            try:
                emit("final", other.getresp())
            except ftplib.Error as err:
                emit("final", err)
    finally:
        for other, _ in sessions:
            other.close()


def lines_within(conn, seconds):
    """The complete lines that arrive on a raw connection within the time."""
    conn.settimeout(0.05)
    data = b""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            chunk = conn.recv(4096)
        except socket.timeout:
            continue
        if not chunk:
            break
        data += chunk
    return [line.decode("latin-1") for line in data.split(b"\r\n")[:-1]]


def together(ftp, count):
    conns = [socket.create_connection((ftp.host, ftp.port), ftp.timeout) for _ in range(count)]
    try:
        for i, conn in enumerate(conns):
            greetings = [line for line in lines_within(conn, 1.0) if line.startswith("220 ")]
            emit("greetings", "%d %d" % (i, len(greetings)))
        for i, conn in enumerate(conns):
            conn.sendall(b"USER x\r\n")
            answers = lines_within(conn, 1.0)
            emit("answers", "%d %s" % (i, "|".join(answers) if answers else "-"))
    finally:
        for conn in conns:
            conn.close()


ARITY = {"list": 1, "nlst": 1, "retr": 2, "stor": 2, "cmd": 1, "sleep": 1, "order": 1, "parallel": 1,
         "together": 1}


def main(argv):
    timeout = 20.0
    if argv[:1] == ["--timeout"]:
        timeout = float(argv[1])
        argv = argv[2:]
    if len(argv) < 4:
        raise SystemExit(__doc__)
    host, port, user, password = argv[:4]
    rest = argv[4:]
    ftp = ftplib.FTP(encoding="latin-1", timeout=timeout)
    try:
        emit("welcome", ftp.connect(host, int(port)))
        emit("login", ftp.login(wire(user), wire(password)))
        ftp.probe_user, ftp.probe_password = wire(user), wire(password)
    except (ftplib.Error, OSError, EOFError) as err:
        emit("error", "%s: %s" % (type(err).__name__, err) if not isinstance(err, ftplib.Error) else err)
        return
    while rest:
        name = rest[0]
        args = rest[1:1 + ARITY.get(name, 0)]
        rest = rest[1 + len(args):]
        try:
            run_action(ftp, name, args)
        except ftplib.Error as err:
            emit("error", err)
        except (OSError, EOFError) as err:
            emit("error", "%s: %s" % (type(err).__name__, err))
    try:
        ftp.quit()
    except (ftplib.Error, OSError, EOFError):
        ftp.close()


if __name__ == "__main__":
    main(sys.argv[1:])
