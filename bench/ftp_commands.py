"""Counts the commands a client sent, from the console simulator's --command-log (one line per command).

Each command is counted for folders, for files or for the session:
- folder commands: LIST, NLST, MLSD, MKD, RMD;
- file commands: RETR, STOR, APPE, SIZE, MDTM, MFMT, RNFR, RNTO, DELE, REST;
- CWD, PWD, CDUP, PASV, EPSV, PORT, TYPE and other commands that prepare a transfer count with the listing
  or the file transfer that follows them in the log (the commands before a RETR are that file's);
- login and the rest (USER, PASS, FEAT, SYST, OPTS, AUTH, QUIT, NOOP) and whatever follows the last transfer
  count for the session.
With several connections the log interleaves them; a prepared command may then be counted with another
connection's transfer, which moves little between the columns.
"""

import collections

FOLDER = {"LIST", "NLST", "MLSD", "MKD", "XMKD", "RMD", "XRMD"}
FILE = {"RETR", "STOR", "APPE", "STOU", "SIZE", "MDTM", "MFMT", "RNFR", "RNTO", "DELE", "REST", "ALLO"}
FOLDER_DATA = {"LIST", "NLST", "MLSD"}
FILE_DATA = {"RETR", "STOR", "APPE", "STOU"}
SESSION = {"USER", "PASS", "ACCT", "FEAT", "SYST", "OPTS", "AUTH", "PBSZ", "PROT", "QUIT", "NOOP", "HELP",
           "STAT", "SITE", "CLNT", "HOST", "LANG"}
# Shown first, in this order; others follow by name.
ORDER = ["CWD", "PWD", "CDUP", "TYPE", "PASV", "EPSV", "PORT", "LIST", "NLST", "MLSD", "MKD", "RMD", "SIZE",
         "MDTM", "MFMT", "REST", "RETR", "STOR", "APPE", "RNFR", "RNTO", "DELE"]


class Counts:
    def __init__(self):
        self.folder = collections.Counter()
        self.file = collections.Counter()
        self.session = collections.Counter()
        self.total = 0

    def logins(self):
        return self.session["USER"]


def verbs(raw):
    for line in raw.splitlines():
        word = line.split(b" ", 1)[0].strip().upper()
        if word:
            yield word.decode("ascii", "replace")


def count(raw):
    """raw: the bytes the simulator logged during one run."""
    c = Counts()
    pending = collections.Counter()
    for verb in verbs(raw):
        c.total += 1
        if verb in SESSION:
            c.session[verb] += 1
        elif verb in FOLDER:
            c.folder[verb] += 1
            if verb in FOLDER_DATA:
                c.folder.update(pending)
                pending.clear()
        elif verb in FILE:
            c.file[verb] += 1
            if verb in FILE_DATA:
                c.file.update(pending)
                pending.clear()
        else:
            pending[verb] += 1
    c.session.update(pending)
    return c


def per(counter, n):
    """'CWD 2.00 · PASV 1.00 ...' for the commands of counter, each divided by n."""
    if n <= 0 or not counter:
        return "–"
    # Commands rarer than one in 200 (a PWD after the login, a TYPE now and then) are left out.
    names = [v for v in ORDER if counter[v]] + sorted(v for v in counter if v not in ORDER and counter[v])
    shown = " · ".join("%s %.2f" % (v, counter[v] / n) for v in names if counter[v] / n >= 0.005)
    return shown or "–"


def whole(counter):
    names = [v for v in ORDER if counter[v]] + sorted(v for v in counter if v not in ORDER and counter[v])
    return " · ".join("%s %d" % (v, counter[v]) for v in names) if names else "–"
