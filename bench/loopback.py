"""Loopback ports for benchmarks that open thousands of data connections."""

import time

# The ephemeral ports of this machine: a connection's client end takes one, and so does the server's end of
# a passive-mode data connection unless the server was given ports above the range (bench/sim_passive.py).
try:
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        LOW, HIGH = (int(x) for x in f.read().split())
except (OSError, ValueError):
    LOW, HIGH = 32768, 60999
PORTS = HIGH - LOW + 1


def time_wait_count():
    """Sockets in TIME_WAIT on 127.0.0.1 (IPv4 and IPv4-mapped IPv6) that hold an ephemeral port."""
    waiting = 0
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    parts = line.split()
                    if len(parts) <= 3 or parts[3] != "06":
                        continue
                    address, _, port = parts[1].partition(":")
                    if address in ("0100007F", "0000000000000000FFFF00000100007F") and \
                            LOW <= int(port, 16) <= HIGH:
                        waiting += 1
        except (OSError, StopIteration, ValueError):
            pass
    return waiting


def drain(connections=0, most=120):
    """A closed connection keeps a loopback port in TIME_WAIT for a minute at the end that closed first, and
    once about half the ephemeral ports wait, each new connection costs many times more (the kernel searches
    for a free port): a run of 5,000 files then takes five times as long. Waits (untimed) until the next
    run's connections fit in half the range, or until all have drained when they cannot. A server whose
    passive ports lie above the range (sim_passive.py) leaves only the clients' ends there, which the kernel
    reuses cheaply: pass no connections then. Returns the number of ephemeral ports still waiting."""
    limit = max(PORTS // 2 - 2 * connections, 1000)
    waiting = time_wait_count()
    for _ in range(most):
        if waiting < limit:
            break
        time.sleep(1)
        waiting = time_wait_count()
    return waiting
