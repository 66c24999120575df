#!/usr/bin/python3
"""Walks a folder tree of an FTP server with Python's ftplib over one connection: CWD and LIST per folder,
depth first, as the listing floor for bench/listing_bench.

  listing_floor.py HOST PORT FOLDER

Prints "ENTRIES SECONDS": the entries seen ("." and ".." excluded) and the time of the walk (login excluded).
"""

import ftplib
import sys
import time


def main():
    host, port, top = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    ftp = ftplib.FTP()
    ftp.encoding = "latin-1"  # names pass as bytes
    ftp.connect(host, port)
    ftp.login("root", "bench")
    count = 0
    start = time.perf_counter()

    def walk(folder):
        nonlocal count
        ftp.cwd(folder)
        lines = []
        ftp.retrlines("LIST", lines.append)
        for line in lines:
            parts = line.split(None, 8)
            if len(parts) < 9 or parts[8] in (".", ".."):
                continue
            count += 1
            if line.startswith("d"):
                walk(folder + parts[8] + "/")

    walk(top)
    elapsed = time.perf_counter() - start
    ftp.quit()
    print(count, "%.6f" % elapsed)


if __name__ == "__main__":
    main()
