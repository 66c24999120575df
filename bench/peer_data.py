"""Data sets of the peer benchmark, written from a seed as DIR/dev_hdd0/... (the simulator's layout).

  console      a console's folders: 1,536 files in 156 folders, 782 MiB; a few big files (disc images, game
               data, a package, videos), many small saves and trophies, five empty USRDIR/cache folders,
               names with brackets, '#', blanks and non-ASCII letters
  small-files  5,000 files of 4 KiB in 50 folders
  big-files    4 files of 256 MiB
  entries N    N files shaped like the simulator's large tree (users' saves and trophies, games of many
               folders of a dozen small files), for the time per entry

The same seed gives the same names, sizes, contents and times. Every 64 KiB block of a file starts with the
file's path and the block's offset, so a block written to the wrong place or the wrong file shows in a byte
comparison. Times are whole seconds on one of the 60 days before today's local midnight.
"""

import datetime
import os
import random

MiB = 1024 * 1024
BLOCK = 64 * 1024
VERSION = 1  # bump when a set's layout or contents change: stored sets are then written again

WORDS = ["Crystal", "Harbor", "Iron", "Meridian", "Lantern", "Echo", "Velvet", "Storm", "Quiet", "Orbit",
         "Amber", "Falcon", "Hollow", "Ridge", "Neon", "Tide", "Ember", "Pilgrim", "Signal", "Atlas"]
PREFIXES = ["BLES", "BLUS", "BCES", "BCUS", "NPEB", "NPUB", "BLJM"]
SAVE_SUFFIXES = ["AUTOSAVE", "SAVE00", "SAVE01", "GAMEDATA", "PROFILE", "SYSTEM", "SLOT02"]
AREAS = ["data", "sound", "movies", "levels", "shaders", "locale", "fonts", "scripts"]


class Writer:
    def __init__(self, dest, seed):
        self.base = os.path.join(dest, "dev_hdd0")
        self.rng = random.Random(seed)
        # An odd length, so block contents do not repeat at a fixed stride.
        self.pool = self.rng.randbytes(4 * MiB + 4093)
        self.midnight = datetime.datetime.combine(datetime.date.today(), datetime.time())
        self.folders = set()
        self.files = 0
        self.bytes = 0
        os.makedirs(self.base, exist_ok=True)

    def stamp(self):
        day = self.midnight - datetime.timedelta(days=self.rng.randrange(0, 59))
        return int(day.timestamp()) - self.rng.randrange(1, 86400)

    def folder(self, rel):
        parts = rel.strip("/").split("/")
        for i in range(1, len(parts) + 1):
            self.folders.add("/".join(parts[:i]))
        os.makedirs(os.path.join(self.base, *parts), exist_ok=True)

    def file(self, rel, size):
        parent = rel.rsplit("/", 1)[0] if "/" in rel else ""
        if parent:
            self.folder(parent)
        path = os.path.join(self.base, *rel.split("/"))
        name = rel.encode("utf8")
        pool = self.pool
        with open(path, "wb", buffering=0) as f:
            offset = 0
            chunk = []
            held = 0
            while offset < size:
                n = min(BLOCK, size - offset)
                head = b"%s@%d\n" % (name, offset)
                start = self.rng.randrange(len(pool) - BLOCK)
                block = (head + pool[start:start + n])[:n]
                chunk.append(block)
                held += n
                offset += n
                if held >= 4 * MiB:
                    f.write(b"".join(chunk))
                    chunk, held = [], 0
            if chunk:
                f.write(b"".join(chunk))
        t = self.stamp()
        os.utime(path, (t, t))
        self.files += 1
        self.bytes += size

    def finish(self):
        # Folder times last: writing into a folder changes its time.
        for rel in sorted(self.folders, key=lambda r: (-r.count("/"), r)):
            t = self.stamp()
            os.utime(os.path.join(self.base, *rel.split("/")), (t, t))
        t = self.stamp()
        os.utime(self.base, (t, t))
        return {"files": self.files, "folders": len(self.folders) + 1, "bytes": self.bytes}

    # Sizes
    def between(self, low, high):
        """Log-uniform: as many files of 1-10 KiB as of 10-100 KiB."""
        return int(low * (high / low) ** self.rng.random())

    def small(self, mean=3000):
        return int(self.rng.expovariate(1.0 / mean))


def title_id(rng, used):
    while True:
        tid = "%s%05d" % (rng.choice(PREFIXES), rng.randrange(100000))
        if tid not in used:
            used.add(tid)
            return tid


def console(dest, seed):
    """1,536 files, 156 folders, 782 MiB: the big files are sized last so the total comes out exact."""
    w = Writer(dest, seed)
    rng = w.rng
    used = set()
    games = [title_id(rng, used) for _ in range(6)]
    planned = []  # (path, size); sizes of the big files filled in at the end

    def add(rel, size):
        planned.append([rel, size])

    for u in range(2):
        home = "home/%08d" % (u + 1)
        saves = set()
        for i in range(27):
            tid = rng.choice(games) if rng.random() < 0.6 else title_id(rng, used)
            folder = "BLUS30443 [Backup #2]" if (u, i) == (0, 1) else "%s-%s" % (tid, SAVE_SUFFIXES[i % 7])
            if folder in saves:
                folder += "%02d" % i
            saves.add(folder)
            d = "%s/savedata/%s" % (home, folder)
            add(d + "/PARAM.SFO", w.between(1200, 5000))
            add(d + "/ICON0.PNG", w.between(8 * 1024, 80 * 1024))
            add(d + "/PARAM.PFD", 32768)
            add(d + "/SAVEDATA.BIN", w.between(1024, 4 * MiB))
            if i % 2 == 0:
                add(d + "/SYS-DATA", w.small(600))
            if i % 3 == 0:
                add(d + "/PIC1.PNG", w.between(100 * 1024, 600 * 1024))
        for i, number in enumerate(rng.sample(range(100000), 20)):
            d = "%s/trophy/NPWR%05d_00" % (home, number)
            add(d + "/TROPCONF.SFM", w.between(5 * 1024, 60 * 1024))
            add(d + "/TROPUSR.DAT", w.between(4 * 1024, 20 * 1024))
            add(d + "/TROPTRNS.DAT", w.small(1500))
            add(d + "/TROPSYS.DAT", 0 if i == 0 else w.small(500))
            add(d + "/ICON0.PNG", w.between(20 * 1024, 80 * 1024))
            for k in range(10 + (i * 7 + u * 5) % 20):
                add(d + "/TROP%03d.PNG" % k, w.between(4 * 1024, 16 * 1024))
        for i in range(40):
            cid = "EP%04d-%s_00-%016X" % (rng.randrange(10000), rng.choice(games), rng.getrandbits(64))
            add("%s/exdata/%s.rap" % (home, cid), 16)
            if i % 3 == 0:
                add("%s/exdata/%s.edat" % (home, cid), w.between(10 * 1024, 2 * MiB))

    big = []  # indexes into planned: sized at the end
    for n, tid in enumerate(games):
        g = "game/%s" % tid
        add(g + "/PARAM.SFO", w.between(900, 1500))
        add(g + "/ICON0.PNG", w.between(20 * 1024, 90 * 1024))
        add(g + "/PIC1.PNG", w.between(200 * 1024, 900 * 1024))
        add(g + "/USRDIR/EBOOT.BIN", w.between(2 * MiB, 24 * MiB))
        add(g + "/USRDIR/lock", 0)
        areas = ["data", "sound/bgm", "sound/se"] + (["Level 1 [Hard]"] if n == 0 else [])
        for area in areas:
            for f in range(7):
                add("%s/USRDIR/%s/%s_%03d.dat" % (g, area, area.split()[0].split("/")[-1].lower(), f),
                    w.between(4 * 1024, 2 * MiB))
        if n < 2:
            big.append(len(planned))
            add(g + "/USRDIR/data/stream.pak", 0)
        if n < 5:
            w.folder(g + "/USRDIR/cache")  # empty, as games leave them
        if n == 0:
            add(g + "/USRDIR/save #2/profile.bin", 1500)
            add(g + "/USRDIR/save #2/empty.bin", 0)
    for name in ("Légende [SLES-01234]", "Night Signal [SCUS-94000]"):
        d = "PSXISOS/%s" % name
        big.append(len(planned))
        add("%s/%s.bin" % (d, name), 0)
        add("%s/%s.cue" % (d, name), 85 + len(name))
    big.append(len(planned))
    add("packages/%s_Update.pkg" % games[0], 0)
    add("packages/%s_DLC.pkg" % games[1], w.between(2 * MiB, 12 * MiB))
    add("theme/Dark Blue.p3t", w.between(1 * MiB, 3 * MiB))
    add("theme/Ämber Glow.p3t", w.between(1 * MiB, 3 * MiB))
    for name in ("Artist #1 - Song [Live].mp3", "Café del Mar – Ñandú.mp3", "Quiet Orbit.mp3", "Signal.mp3"):
        add("music/" + name, w.between(3 * MiB, 8 * MiB))
    for name in ("夏休み 2023.jpg", "IMG_0001.JPG", "Screenshot [1].png", "Übersicht.jpg", "IMG_0002.JPG"):
        add("photo/" + name, w.between(1 * MiB, 4 * MiB))
    for name in ("Überraschung.mp4", "Trailer #3.mp4"):
        add("video/" + name, w.between(20 * MiB, 40 * MiB))

    # The big files share what is left of 782 MiB, unevenly: two disc images, two game data packs, a package.
    weights = [0.16, 0.12, 0.34, 0.26, 0.12]
    rest = 782 * MiB - sum(size for _, size in planned)
    assert rest > 400 * MiB, rest
    for k, (index, weight) in enumerate(zip(big, weights)):
        planned[index][1] = int(rest * weight) if k + 1 < len(big) else rest - sum(
            planned[i][1] for i in big[:-1])
    for rel, size in planned:
        w.file(rel, size)
    return w.finish()


def small_files(dest, seed):
    w = Writer(dest, seed)
    for d in range(50):
        for f in range(100):
            w.file("game/BLES01807/USRDIR/data_%02d/file_%03d.dat" % (d, f), 4096)
    return w.finish()


def big_files(dest, seed):
    w = Writer(dest, seed)
    for i in range(4):
        w.file("packages/BLES01807_Part%d.pkg" % (i + 1), 256 * MiB)
    return w.finish()


def entries(dest, seed, count):
    """count files in the large tree's proportions: about one in eight in the users' folders, the rest in
    games of 8 areas x 12 folders x 12 files."""
    w = Writer(dest, seed)
    rng = w.rng
    used = set()
    left = count
    trophies = set()
    users = max(1, round(count / 13000))
    per_user = min(left // (users + 1), 1660) if count >= 100 else 0
    for u in range(users):
        home = "home/%08d" % (u + 1)
        budget = per_user
        i = 0
        while budget > 0:
            if i % 3 == 2:
                number = rng.randrange(100000)
                while number in trophies:
                    number = rng.randrange(100000)
                trophies.add(number)
                d = "%s/trophy/NPWR%05d_00" % (home, number)
                names = ["TROPCONF.SFM", "TROPUSR.DAT", "TROPTRNS.DAT", "TROPSYS.DAT", "ICON0.PNG"] + \
                    ["TROP%03d.PNG" % k for k in range(8)]
            else:
                d = "%s/savedata/%s-%s" % (home, title_id(rng, used), SAVE_SUFFIXES[i % 7])
                names = ["PARAM.SFO", "ICON0.PNG", "PARAM.PFD", "SAVEDATA.BIN", "SYS-DATA"]
            for name in names[:budget]:
                w.file("%s/%s" % (d, name), 32768 if name == "PARAM.PFD" else w.small(4000))
            budget -= min(budget, len(names))
            i += 1
        left -= per_user
    while left > 0:
        base = "game/%s" % title_id(rng, used)
        for name in ("PARAM.SFO", "ICON0.PNG", "PIC1.PNG"):
            if left > 0:
                w.file("%s/%s" % (base, name), w.small(20000))
                left -= 1
        if left > 0:
            w.file(base + "/USRDIR/EBOOT.BIN", rng.randrange(128 * 1024, 3 * MiB))
            left -= 1
        for area in AREAS:
            for s in range(12):
                for f in range(12):
                    if left <= 0:
                        break
                    size = w.small() if rng.random() < 0.995 else rng.randrange(64 * 1024, 256 * 1024)
                    w.file("%s/USRDIR/%s/%s_%02d/%s_%03d.dat" % (base, area, area, s, area, f), size)
                    left -= 1
    return w.finish()


def generate(kind, dest, seed, count=None):
    if kind == "console":
        return console(dest, seed)
    if kind == "small-files":
        return small_files(dest, seed)
    if kind == "big-files":
        return big_files(dest, seed)
    if kind == "entries":
        return entries(dest, seed, count)
    raise ValueError(kind)
