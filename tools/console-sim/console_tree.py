"""Writes a sample console file system (DIR/dev_hdd0/...) from a seed.

The same seed gives the same tree: names, sizes, contents and times. Times are whole seconds on one of the
last 60 days before today's local midnight, so a listing shows them as "Mon DD HH:MM" and they stay put for
the whole day.

Scales:
  small        users with save data, trophies and exdata, game folders, PSXISOS, packages, media (~200 files)
  large        the same shape, bigger (~53,000 files, ~350 MB)
  console      a console's size and mix: about 1,536 files in 156 folders, 782 MiB, a few big files (packages,
               PSX images, videos, EBOOT.BIN) and many small ones (saves, trophies, game data)
  small-files  5,000 files of 4 KiB each, in 50 folders of /dev_hdd0/small/
  big-files    4 files of 256 MiB each in /dev_hdd0/big/
  entries N    (--entries N) game folders with nested data folders, about N files and folders in all

Game, save-data and PSXISOS folders hold real PARAM.SFO files (titles, some not ASCII: "Pokémon ...", a
Japanese title, an em dash in a SUB_TITLE) and an ICON0.PNG with a coloured pattern of their own. The small and
large trees always hold game/BLUS30443 ("Demon's Souls") and home/<user>/savedata/BLUS30443-SLOT1/.
Big files are written in 1 MiB blocks from a seeded pool, each block numbered, so their contents depend on the
seed and on the offset.
"""

import datetime
import hashlib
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
        self.first_phase = None   # (rng, folders) of the tree's first phase, see later_phase()

    def later_phase(self, rng):
        """From here on, times and contents come from `rng`, so that the first phase's tree stays as it was."""
        self.first_phase = (self.rng, set(self.folders))
        self.rng = rng

    def stamp(self, rng=None):
        rng = rng or self.rng
        day = self.midnight - datetime.timedelta(days=rng.randrange(0, 59))
        return int(day.timestamp()) - rng.randrange(1, 86400)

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

    def big(self, rel, size):
        """A file of `size` bytes written in numbered 1 MiB blocks taken from the seeded pool."""
        parent = rel.rsplit("/", 1)[0] if "/" in rel else ""
        if parent:
            self.folder(parent)
        start = self.rng.randrange(len(self.pool))
        block = bytearray(self.pool[start:] + self.pool[:start])
        head = rel.encode("utf8") + b"\n"
        path = os.path.join(self.base, *rel.split("/"))
        with open(path, "wb") as f:
            written = 0
            number = 0
            while written < size:
                block[:8] = struct.pack("<Q", number)
                data = memoryview(head + bytes(block[len(head):])) if number == 0 else memoryview(block)
                chunk = data[: size - written]
                f.write(chunk)
                written += len(chunk)
                number += 1
        t = self.stamp()
        os.utime(path, (t, t))
        self.files += 1
        self.bytes += size

    def small_size(self, mean=3000):
        return int(self.rng.expovariate(1.0 / mean))

    def finish(self):
        # Folder times last: writing into a folder changes its time.
        first_rng, first_folders = self.first_phase or (self.rng, self.folders)
        by_depth = lambda r: (-r.count("/"), r)  # noqa: E731
        for rng, folders in ((first_rng, first_folders), (self.rng, self.folders - first_folders)):
            for rel in sorted(folders, key=by_depth):
                t = self.stamp(rng)
                os.utime(os.path.join(self.base, *rel.split("/")), (t, t))
        t = self.stamp(first_rng)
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


def pattern_png(key, width=160, height=88):
    """A small PNG with a pattern and colours of its own for each key (stripes, slants or checks)."""
    d = hashlib.sha256(key.encode("utf8", "surrogateescape")).digest()
    colours = [bytes(d[i * 3:i * 3 + 3]) for i in range(3)]
    kind = d[9] % 3
    size = 6 + d[10] % 18
    period = colours[0] * size + colours[1] * size
    run = period * ((width + height * 2) // (2 * size) + 2)
    band = range(height // 3, height // 3 + max(2, height // 10))
    rows = []
    for y in range(height):
        if y in band:
            row = colours[2] * width
        else:
            shift = 0 if kind == 0 else y if kind == 1 else ((y // size) % 2) * size
            row = run[shift * 3: shift * 3 + width * 3]
        rows.append(b"\0" + row)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) \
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
    params = rng.randbytes(128)
    parental = rng.randrange(0, 10)
    return save_psf(folder, name, "Slot %d" % rng.randrange(1, 9), detail, params, parental)


def save_psf(folder, name, sub_title, detail, params, parental):
    return psf([
        ("ACCOUNT_ID", 0x0004, b"0000000000000000", 16),
        ("ATTRIBUTE", 0x0404, 0, 4),
        ("CATEGORY", 0x0204, b"SD", 4),
        ("DETAIL", 0x0204, detail.encode("utf8"), 1024),
        ("PARAMS", 0x0004, params, 1024),
        ("PARAMS2", 0x0004, b"\0" * 12, 12),
        ("PARENTAL_LEVEL", 0x0404, parental, 4),
        ("SAVEDATA_DIRECTORY", 0x0204, folder.encode("utf8"), 64),
        ("SAVEDATA_LIST_PARAM", 0x0204, b"", 8),
        ("SUB_TITLE", 0x0204, sub_title.encode("utf8"), 128),
        ("TITLE", 0x0204, name.encode("utf8"), 128),
    ])


def game_sfo(rng, tid, name, category="DG"):
    return game_psf(tid, name, rng.randrange(1, 10), category)


def game_psf(tid, name, parental, category="DG"):
    return psf([
        ("APP_VER", 0x0204, b"01.00", 8),
        ("ATTRIBUTE", 0x0404, 0x20, 4),
        ("BOOTABLE", 0x0404, 1, 4),
        ("CATEGORY", 0x0204, category.encode("ascii"), 4),
        ("LICENSE", 0x0204, b"Sample license text.", 512),
        ("PARENTAL_LEVEL", 0x0404, parental, 4),
        ("PS3_SYSTEM_VER", 0x0204, b"03.4000", 8),
        ("RESOLUTION", 0x0404, 0x3F, 4),
        ("SOUND_FORMAT", 0x0404, 0x317, 4),
        ("TITLE", 0x0204, name.encode("utf8"), 128),
        ("TITLE_ID", 0x0204, tid.encode("ascii"), 16),
        ("VERSION", 0x0204, b"01.00", 8),
    ])


def psx_psf(tid, name, parental):
    return psf([
        ("ATTRIBUTE", 0x0404, 0, 4),
        ("BOOTABLE", 0x0404, 1, 4),
        ("CATEGORY", 0x0204, b"1P", 4),
        ("PARENTAL_LEVEL", 0x0404, parental, 4),
        ("PS3_SYSTEM_VER", 0x0204, b"01.8000", 8),
        ("TITLE", 0x0204, name.encode("utf8"), 128),
        ("TITLE_ID", 0x0204, tid.encode("ascii"), 16),
        ("VERSION", 0x0204, b"01.00", 8),
    ])


# Games and saves with known titles, some not ASCII, in every small and large tree:
# (title id, title, [(save suffix, sub-title, detail, users)]). Users: "all" or the first only.
TITLED = [
    ("BLUS30443", "Demon's Souls", [
        ("SLOT1", "Slot 1", "Soul Level 42\nThe Nexus", "all"),
        ("SLOT2", "Slot 2 — Stonefang Tunnel", "Soul Level 17\nBoletarian Palace", "first"),
    ]),
    ("NPUB30024", "Pokémon Crystal Harbor", [
        ("SAVE00", "Trainer Mira", "Badges: 8 · Pokédex: 151", "first"),
    ]),
    ("BLJM60055", "龍が如く 見参！", [
        ("0001", "第一章 — 京の都", "プレイ時間 12:34", "all"),
    ]),
]
# PSX folders with a code in their name get a PARAM.SFO: folder name -> (title id, title).
PSX_TITLES = {"Légende [SLES-01234]": ("SLES01234", "Légende"),
              "Night Signal [SCUS-94000]": ("SCUS94000", "Night Signal")}


def add_titled(tree, seed, users, psx_folders):
    """The titled games and saves, and the PSX folders' metadata, from a generator of their own."""
    rng = random.Random("titled-%d" % seed)
    tree.later_phase(rng)
    for tid, name, saves in TITLED:
        g = "game/%s" % tid
        tree.file(g + "/PARAM.SFO", content=game_psf(tid, name, rng.randrange(1, 10), "HG"))
        tree.file(g + "/ICON0.PNG", content=pattern_png("%d:%s" % (seed, g)))
        tree.file(g + "/USRDIR/EBOOT.BIN", rng.randrange(64 * 1024, 256 * 1024))
        for u, user in enumerate(users):
            for suffix, sub_title, detail, who in saves:
                if who == "first" and u > 0:
                    continue
                folder = "%s-%s" % (tid, suffix)
                d = "home/%s/savedata/%s" % (user, folder)
                tree.file(d + "/PARAM.SFO", content=save_psf(folder, name, sub_title, detail, rng.randbytes(1024),
                                                             rng.randrange(0, 10)))
                tree.file(d + "/ICON0.PNG", content=pattern_png("%d:%s" % (seed, d)))
                tree.file(d + "/PARAM.PFD", 32768)
                tree.file(d + "/SAVEDATA.BIN", rng.randrange(1024, 96 * 1024))
    for folder in psx_folders:
        if folder in PSX_TITLES:
            tid, name = PSX_TITLES[folder]
            d = "PSXISOS/%s" % folder
            tree.file(d + "/PARAM.SFO", content=psx_psf(tid, name, rng.randrange(1, 10)))
            tree.file(d + "/ICON0.PNG", content=pattern_png("%d:%s" % (seed, d)))


def generate(dest, seed, scale="small", entries=None):
    if entries:
        return generate_entries(dest, seed, entries)
    other = {"console": generate_console, "small-files": generate_small_files, "big-files": generate_big_files}
    if scale in other:
        return other[scale](dest, seed)
    large = scale == "large"
    rng = random.Random(seed)
    tree = Tree(dest, rng)
    icons = [png(rng, 64 + 32 * i, 44 + 16 * i) for i in range(6)]
    used_ids = {tid for tid, _, _ in TITLED}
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
            if folder == TRICKY_SAVE:
                name = TITLED[0][1]
            d = "%s/savedata/%s" % (home, folder)
            tree.file(d + "/PARAM.SFO", content=save_sfo(rng, folder, name))
            rng.choice(icons)  # as drawn before each save had an icon of its own; keeps the seed's tree
            tree.file(d + "/ICON0.PNG", content=pattern_png("%d:%s" % (seed, d)))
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
        rng.choice(icons)  # see the saves' icons
        tree.file(g + "/ICON0.PNG", content=pattern_png("%d:%s" % (seed, g)))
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

    psx = PSX_GAMES[: 3 if large else 2]
    for name in psx:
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
    add_titled(tree, seed, users, psx)
    return tree.finish()


MIB = 1024 * 1024
CONSOLE_BYTES = 782 * MIB


def generate_console(dest, seed):
    """A console's size and mix (about 1,536 files, 156 folders, 782 MiB): sizes are planned first, then the
    big files share what the small ones leave of the total."""
    rng = random.Random(seed)
    tree = Tree(dest, rng)
    plan = []  # (path, size or None, content or weight)
    used_ids = {tid for tid, _, _ in TITLED}
    games = [(tid, name) for tid, name, _ in TITLED] + [(title_id(rng, used_ids), title(rng)) for _ in range(7)]

    def add(rel, size=None, content=None, weight=None):
        plan.append((rel, size, content, weight))

    users = [("00000001", 28, 14, 30), ("00000002", 14, 8, 12)]
    for user, save_count, trophy_count, rap_count in users:
        home = "home/%s" % user
        for i in range(save_count):
            tid, name = games[i % len(games)]
            folder = "%s-%s" % (tid, SAVE_SUFFIXES[i % len(SAVE_SUFFIXES)])
            folder += "" if i < len(SAVE_SUFFIXES) else "%02d" % i
            d = "%s/savedata/%s" % (home, folder)
            sub_title = "Slot %d — %s" % (i + 1, rng.choice(WORDS)) if i % 4 == 0 else "Slot %d" % (i + 1)
            add(d + "/PARAM.SFO", content=save_psf(folder, name, sub_title, "Chapter %d" % rng.randrange(1, 20),
                                                   rng.randbytes(1024), rng.randrange(0, 10)))
            add(d + "/ICON0.PNG", content=pattern_png("%d:%s" % (seed, d)))
            add(d + "/PARAM.PFD", 32768)
            add(d + "/SAVEDATA.BIN", int(rng.expovariate(1 / 250000)) + 2048)
            if i % 2 == 0:
                add(d + "/SYS-DATA", tree.small_size(600))
            if i % 3 == 0:
                add(d + "/PIC1.PNG", rng.randrange(40000, 400000))
        for i, number in enumerate(rng.sample(range(100000), trophy_count)):
            d = "%s/trophy/NPWR%05d_00" % (home, number)
            add(d + "/TROPCONF.SFM", rng.randrange(8000, 90000))
            add(d + "/TROPUSR.DAT", rng.randrange(4000, 60000))
            add(d + "/TROPTRNS.DAT", rng.randrange(1000, 20000))
            add(d + "/TROPSYS.DAT", rng.randrange(200, 4000))
            add(d + "/ICON0.PNG", rng.randrange(20000, 60000))
            for k in range(24):
                add(d + "/TROP%03d.PNG" % k, rng.randrange(4000, 24000))
        for i in range(rap_count):
            tid = rng.choice(games)[0]
            content_id = "EP%04d-%s_00-%016X" % (rng.randrange(10000), tid, rng.getrandbits(64))
            add("%s/exdata/%s.rap" % (home, content_id), 16)
            if i % 3 == 0:
                add("%s/exdata/%s.edat" % (home, content_id), rng.randrange(20000, 400000))
    for tid, name in games:
        g = "game/%s" % tid
        add(g + "/PARAM.SFO", content=game_psf(tid, name, rng.randrange(1, 10), "HG"))
        add(g + "/ICON0.PNG", content=pattern_png("%d:%s" % (seed, g)))
        add(g + "/PIC1.PNG", rng.randrange(200000, 900000))
        add(g + "/USRDIR/EBOOT.BIN", weight=0.3)
        for area in USRDIR_AREAS[:4]:
            for f in range(10):
                add("%s/USRDIR/%s/%s_%03d.dat" % (g, area, area, f), int(rng.expovariate(1 / 40000)))
    for n, folder in enumerate(PSX_GAMES):
        d = "PSXISOS/%s" % folder
        add("%s/%s.bin" % (d, folder), weight=2.5 - 0.5 * n)
        add("%s/%s.cue" % (d, folder), content=('FILE "%s.bin" BINARY\r\n  TRACK 01 MODE2/2352\r\n'
                                                "    INDEX 01 00:00:00\r\n" % folder).encode("utf8"))
        if folder in PSX_TITLES:
            tid, name = PSX_TITLES[folder]
            add(d + "/PARAM.SFO", content=psx_psf(tid, name, rng.randrange(1, 10)))
            add(d + "/ICON0.PNG", content=pattern_png("%d:%s" % (seed, d)))
    for n, weight in enumerate((3, 2, 1.5, 1)):
        add("packages/%s_%s.pkg" % (games[n][0], rng.choice(WORDS)), weight=weight)
    for name in ("Dark Blue.p3t", "Ämber Glow.p3t", "Orbit.p3t"):
        add("theme/" + name, rng.randrange(500000, 3000000))
    for album in ("Artist #1 - Live", "Café del Mar", "Quiet Orbit"):
        for k in range(12):
            add("music/%s/%02d %s.mp3" % (album, k + 1, rng.choice(WORDS)), rng.randrange(2 * MIB, 6 * MIB))
    photo_days = ["2023-%02d-%02d" % (m, d) for m, d in ((1, 3), (2, 14), (4, 1), (5, 20), (7, 4), (8, 15),
                                                         (9, 9), (10, 31), (12, 24))]
    for k in range(139):
        add("photo/%s/IMG_%04d.JPG" % (photo_days[k % len(photo_days)], k + 1), rng.randrange(200000, 1200000))
    for name in ("Überraschung.mp4", "Trailer #3.mp4", "Clip 1.mp4", "Clip 2.mp4", "夏休み.mp4", "Replay.mp4"):
        add("video/" + name, weight=1)

    fixed = sum(size if content is None else len(content) for _, size, content, weight in plan if weight is None)
    weights = [weight for _, _, _, weight in plan if weight is not None]
    left = CONSOLE_BYTES - fixed
    shares = [int(left * w / sum(weights)) for w in weights]
    shares[0] += left - sum(shares)
    share = iter(shares)
    for rel, size, content, weight in plan:
        if weight is not None:
            tree.big(rel, next(share))
        elif content is not None:
            tree.file(rel, content=content)
        elif size > 8 * MIB:
            tree.big(rel, size)
        else:
            tree.file(rel, size)
    return tree.finish()


def generate_small_files(dest, seed):
    """5,000 files of 4 KiB in 50 folders."""
    tree = Tree(dest, random.Random(seed))
    for d in range(50):
        for f in range(100):
            tree.file("small/dir_%02d/file_%04d.bin" % (d, d * 100 + f), 4096)
    return tree.finish()


def generate_big_files(dest, seed):
    """4 files of 256 MiB."""
    tree = Tree(dest, random.Random(seed))
    for n in range(4):
        tree.big("big/big_%d.bin" % n, 256 * MIB)
    return tree.finish()


def generate_entries(dest, seed, entries):
    """About `entries` files and folders: game folders, each with its PARAM.SFO and ICON0.PNG and data folders
    of 20 small files below USRDIR, filled until the count is reached."""
    rng = random.Random(seed)
    tree = Tree(dest, rng)
    used_ids = {tid for tid, _, _ in TITLED}
    count = 1  # the game folder
    tree.folder("game")
    while count < entries:
        tid = title_id(rng, used_ids)
        g = "game/%s" % tid
        tree.file(g + "/PARAM.SFO", content=game_sfo(rng, tid, title(rng)))
        tree.file(g + "/ICON0.PNG", content=pattern_png("%d:%s" % (seed, g)))
        tree.file(g + "/USRDIR/EBOOT.BIN", rng.randrange(64 * 1024, 512 * 1024))
        count += 5
        for area in ["%s_%02d" % (a, s) for a in USRDIR_AREAS for s in range(4)]:
            if count >= entries:
                break
            tree.folder("%s/USRDIR/%s" % (g, area))
            count += 1
            for f in range(min(20, entries - count)):
                tree.file("%s/USRDIR/%s/%03d.dat" % (g, area, f), tree.small_size(1000))
                count += 1
    return tree.finish()
