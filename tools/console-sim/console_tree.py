"""Writes a sample console file system (DIR/dev_hdd0/...) from a seed.

The same seed gives the same tree: names, sizes, contents and times. Times are whole seconds on one of the
last 60 days before today's local midnight, so a listing shows them as "Mon DD HH:MM" and they stay put for
the whole day.
"""

import datetime
import os
import random
import struct
import zlib

WORDS = ["Crystal", "Harbor", "Iron", "Meridian", "Lantern", "Echo", "Velvet", "Storm", "Quiet", "Orbit",
         "Amber", "Falcon", "Hollow", "Ridge", "Neon", "Tide", "Ember", "Pilgrim", "Signal", "Atlas"]
PREFIXES = ["BLES", "BLUS", "BCES", "BCUS", "NPEB", "NPUB", "BLJM"]
SAVE_SUFFIXES = ["AUTOSAVE", "SAVE00", "SAVE01", "GAMEDATA", "PROFILE", "SYSTEM", "SLOT02"]
USRDIR_AREAS = ["data", "sound", "movies", "levels", "shaders", "locale", "fonts", "scripts"]

# Names that a console really shows and that trip naive path or pattern handling.
TRICKY_SAVE = "BLUS30443 [Backup #2]"
TRICKY_LEVEL = "Level 1 [Hard]"
TRICKY_USRDIR = "save #2"
MUSIC = ["Artist #1 - Song [Live].mp3", "Café del Mar – Ñandú.mp3", "Quiet Orbit.mp3", "empty track.mp3"]
PHOTOS = ["夏休み 2023.jpg", "IMG_0001.JPG", "Screenshot [1].png", "Übersicht.jpg"]
VIDEOS = ["Überraschung.mp4", "Trailer #3.mp4"]
PSX_GAMES = ["Légende [SLES-01234]", "Night Signal [SCUS-94000]", "Amber Tide"]


class Tree:
    def __init__(self, dest, rng):
        self.base = os.path.join(dest, "dev_hdd0")
        self.rng = rng
        self.pool = rng.randbytes(1 << 20)
        self.midnight = datetime.datetime.combine(datetime.date.today(), datetime.time())
        self.folders = set()
        self.files = 0
        self.bytes = 0

    def stamp(self):
        day = self.midnight - datetime.timedelta(days=self.rng.randrange(0, 59))
        return int(day.timestamp()) - self.rng.randrange(1, 86400)

    def bulk(self, rel, size):
        """Deterministic filler: the path, then bytes from the seeded pool."""
        head = rel.encode("utf8") + b"\n"
        if size <= len(head):
            return head[:size]
        out = bytearray(head)
        pos = self.rng.randrange(len(self.pool))
        while len(out) < size:
            chunk = self.pool[pos:pos + size - len(out)]
            out += chunk
            pos = 0
        return bytes(out)

    def folder(self, rel):
        parts = rel.strip("/").split("/")
        for i in range(1, len(parts) + 1):
            self.folders.add("/".join(parts[:i]))
        os.makedirs(os.path.join(self.base, *parts), exist_ok=True)

    def file(self, rel, size=0, content=None):
        parent = rel.rsplit("/", 1)[0] if "/" in rel else ""
        if parent:
            self.folder(parent)
        data = content if content is not None else self.bulk(rel, size)
        path = os.path.join(self.base, *rel.split("/"))
        with open(path, "wb") as f:
            f.write(data)
        t = self.stamp()
        os.utime(path, (t, t))
        self.files += 1
        self.bytes += len(data)

    def small_size(self, mean=3000):
        return int(self.rng.expovariate(1.0 / mean))

    def finish(self):
        # Folder times last: writing into a folder changes its time.
        for rel in sorted(self.folders, key=lambda r: (-r.count("/"), r)):
            t = self.stamp()
            os.utime(os.path.join(self.base, *rel.split("/")), (t, t))
        t = self.stamp()
        os.utime(self.base, (t, t))
        return self.files, len(self.folders) + 1, self.bytes


def psf(fields):
    """A PARAM.SFO image; fields are (key, format, value bytes or int, maximum length), sorted by key."""
    fields = sorted(fields, key=lambda f: f[0])
    keys = b""
    key_offsets = []
    for key, _, _, _ in fields:
        key_offsets.append(len(keys))
        keys += key.encode("ascii") + b"\0"
    header_len = 20 + 16 * len(fields)
    keys += b"\0" * ((-(header_len + len(keys))) % 4)
    index = b""
    data = b""
    for (key, fmt, value, max_len), key_off in zip(fields, key_offsets):
        if fmt == 0x0404:
            raw = struct.pack("<I", value)
            used = 4
        else:
            raw = value + (b"\0" if fmt == 0x0204 else b"")
            used = len(raw)
        index += struct.pack("<HHIII", key_off, fmt, used, max_len, len(data))
        data += raw[:max_len].ljust(max_len, b"\0")
    key_start = header_len
    data_start = key_start + len(keys)
    head = b"\0PSF" + bytes([1, 1, 0, 0]) + struct.pack("<III", key_start, data_start, len(fields))
    return head + index + keys + data


def png(rng, width, height):
    rows = bytearray()
    base = [rng.randrange(256) for _ in range(3)]
    for y in range(height):
        rows.append(0)
        shade = (y * 255) // max(1, height - 1)
        noise = rng.randbytes(width * 3) if y % 8 == 0 else bytes(width * 3)
        for x in range(width):
            for c in range(3):
                rows.append((base[c] + shade + noise[x * 3 + c]) & 0xFF)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) \
        + chunk(b"IEND", b"")


def title(rng):
    return "%s %s" % (rng.choice(WORDS), rng.choice(WORDS))


def title_id(rng, used):
    while True:
        tid = "%s%05d" % (rng.choice(PREFIXES), rng.randrange(100000))
        if tid not in used:
            used.add(tid)
            return tid


def save_sfo(rng, folder, name):
    detail = "Chapter %d – %s" % (rng.randrange(1, 20), rng.choice(["Über den Fluss", "The Harbor", "北の塔"]))
    return psf([
        ("ACCOUNT_ID", 0x0004, b"0000000000000000", 16),
        ("ATTRIBUTE", 0x0404, 0, 4),
        ("CATEGORY", 0x0204, b"SD", 4),
        ("DETAIL", 0x0204, detail.encode("utf8"), 1024),
        ("PARAMS", 0x0004, rng.randbytes(128), 1024),
        ("PARAMS2", 0x0004, b"\0" * 12, 12),
        ("PARENTAL_LEVEL", 0x0404, rng.randrange(0, 10), 4),
        ("SAVEDATA_DIRECTORY", 0x0204, folder.encode("utf8"), 64),
        ("SAVEDATA_LIST_PARAM", 0x0204, b"", 8),
        ("SUB_TITLE", 0x0204, ("Slot %d" % rng.randrange(1, 9)).encode("utf8"), 128),
        ("TITLE", 0x0204, name.encode("utf8"), 128),
    ])


def game_sfo(rng, tid, name):
    return psf([
        ("APP_VER", 0x0204, b"01.00", 8),
        ("ATTRIBUTE", 0x0404, 0x20, 4),
        ("BOOTABLE", 0x0404, 1, 4),
        ("CATEGORY", 0x0204, b"DG", 4),
        ("LICENSE", 0x0204, b"Sample license text.", 512),
        ("PARENTAL_LEVEL", 0x0404, rng.randrange(1, 10), 4),
        ("PS3_SYSTEM_VER", 0x0204, b"03.4000", 8),
        ("RESOLUTION", 0x0404, 0x3F, 4),
        ("SOUND_FORMAT", 0x0404, 0x317, 4),
        ("TITLE", 0x0204, name.encode("utf8"), 128),
        ("TITLE_ID", 0x0204, tid.encode("ascii"), 16),
        ("VERSION", 0x0204, b"01.00", 8),
    ])


def generate(dest, seed, scale="small"):
    large = scale == "large"
    rng = random.Random(seed)
    tree = Tree(dest, rng)
    icons = [png(rng, 64 + 32 * i, 44 + 16 * i) for i in range(6)]
    used_ids = set()
    games = [(title_id(rng, used_ids), title(rng)) for _ in range(40 if large else 3)]

    users = ["%08d" % (i + 1) for i in range(4 if large else 2)]
    for user in users:
        home = "home/%s" % user
        tree.folder(home)
        # Save data: a few files per save, one save under a name with brackets, '#' and blanks.
        saves = set()
        for i in range(150 if large else 6):
            tid, name = rng.choice(games) if rng.random() < 0.5 else (title_id(rng, used_ids), title(rng))
            folder = TRICKY_SAVE if i == 1 else "%s-%s" % (tid, SAVE_SUFFIXES[i % len(SAVE_SUFFIXES)])
            if folder in saves:
                folder += "%02d" % i
            saves.add(folder)
            d = "%s/savedata/%s" % (home, folder)
            tree.file(d + "/PARAM.SFO", content=save_sfo(rng, folder, name))
            tree.file(d + "/ICON0.PNG", content=rng.choice(icons))
            tree.file(d + "/PARAM.PFD", 32768)
            tree.file(d + "/SAVEDATA.BIN", rng.randrange(1024, 64 * 1024 if large else 160 * 1024))
            if i % 2 == 0:
                tree.file(d + "/SYS-DATA", tree.small_size(600))
            if i % 3 == 0:
                tree.file(d + "/PIC1.PNG", content=rng.choice(icons))
        trophies = rng.sample(range(100000), 60 if large else 2)
        for i, number in enumerate(trophies):
            d = "%s/trophy/NPWR%05d_00" % (home, number)
            tree.file(d + "/TROPCONF.SFM", tree.small_size(4000) + 200)
            tree.file(d + "/TROPUSR.DAT", tree.small_size(2000) + 100)
            tree.file(d + "/TROPTRNS.DAT", tree.small_size(1000))
            tree.file(d + "/TROPSYS.DAT", 0 if i == 0 else tree.small_size(500))
            tree.file(d + "/ICON0.PNG", content=rng.choice(icons))
            for k in range(8 if large else 3):
                tree.file(d + "/TROP%03d.PNG" % k, content=rng.choice(icons))
        for i in range(100 if large else 3):
            tid = rng.choice(games)[0]
            content_id = "EP%04d-%s_00-%016X" % (rng.randrange(10000), tid, rng.getrandbits(64))
            tree.file("%s/exdata/%s.rap" % (home, content_id), 16)
            if i % 3 == 0:
                tree.file("%s/exdata/%s.edat" % (home, content_id), tree.small_size(20000))

    # Games: a few big files and many small ones in nested folders.
    for n, (tid, name) in enumerate(games):
        g = "game/%s" % tid
        tree.file(g + "/PARAM.SFO", content=game_sfo(rng, tid, name))
        tree.file(g + "/ICON0.PNG", content=rng.choice(icons))
        tree.file(g + "/PIC1.PNG", content=rng.choice(icons))
        tree.file(g + "/USRDIR/EBOOT.BIN", rng.randrange(128 * 1024, 3 * 1024 * 1024 if large else 512 * 1024))
        tree.file(g + "/USRDIR/lock", 0)
        areas = USRDIR_AREAS if large else USRDIR_AREAS[:3]
        for a, area in enumerate(areas):
            for s in range(12 if large else 2):
                sub = TRICKY_LEVEL if (a, s) == (0, 1) else "%s_%02d" % (area, s)
                for f in range(12 if large else 3):
                    size = tree.small_size() if rng.random() < 0.995 else rng.randrange(64 * 1024, 256 * 1024)
                    tree.file("%s/USRDIR/%s/%s/%s_%03d.dat" % (g, area, sub, area, f), size)
        if n == 0:
            tree.file(g + "/USRDIR/%s/profile.bin" % TRICKY_USRDIR, 1500)
            tree.file(g + "/USRDIR/%s/empty.bin" % TRICKY_USRDIR, 0)

    for name in PSX_GAMES[: 3 if large else 2]:
        d = "PSXISOS/%s" % name
        tree.file("%s/%s.bin" % (d, name), (10 * 1024 if large else 256) * 1024 + rng.randrange(2352))
        tree.file("%s/%s.cue" % (d, name), content=('FILE "%s.bin" BINARY\r\n  TRACK 01 MODE2/2352\r\n'
                                                    "    INDEX 01 00:00:00\r\n" % name).encode("utf8"))
    for i in range(5 if large else 2):
        tree.file("packages/%s_%s.pkg" % (rng.choice(games)[0], rng.choice(WORDS)),
                  rng.randrange(100 * 1024, (5 * 1024 if large else 300) * 1024))
    tree.file("theme/Dark Blue.p3t", rng.randrange(50 * 1024, 200 * 1024))
    tree.file("theme/Ämber Glow.p3t", rng.randrange(50 * 1024, 200 * 1024))
    for name in MUSIC:
        tree.file("music/" + name, 0 if name.startswith("empty") else rng.randrange(100 * 1024, 400 * 1024))
    for name in PHOTOS:
        tree.file("photo/" + name, rng.randrange(20 * 1024, 200 * 1024))
    for name in VIDEOS:
        tree.file("video/" + name, rng.randrange(200 * 1024, 600 * 1024))
    return tree.finish()
