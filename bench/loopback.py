"""Loopback ports for benchmarks that open thousands of data connections."""

import time


def time_wait_count():
    """Sockets in TIME_WAIT on 127.0.0.1 (IPv4 and IPv4-mapped IPv6)."""
    waiting = 0
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    parts = line.split()
                    if len(parts) > 3 and parts[3] == "06" and (
                            parts[1].startswith("0100007F:") or
                            parts[1].startswith("0000000000000000FFFF00000100007F:")):
                        waiting += 1
        except (OSError, StopIteration):
            pass
    return waiting


def drain(limit=16000, most=75):
    """Every data connection leaves a loopback port in TIME_WAIT for a minute; walks of thousands of files
    back to back would run short of ports. Waits (untimed) until most have drained."""
    for _ in range(most):
        if time_wait_count() < limit:
            return
        time.sleep(1)
