#!/usr/bin/python3
"""Runs the console simulator (tools/console-sim/console_sim.py, same arguments) with its passive-mode ports
above the machine's ephemeral range.

On loopback both ends of a data connection take their ports from the ephemeral range, and the server's end
of every finished download then waits a minute in TIME_WAIT there. Once about half the range waits, each
new connection costs many times more (5,000 files of 4 KiB: 2 s with the range free, 9 s with 12,000 ports
waiting, 30 s beyond): back-to-back runs would measure the kernel's search for a port. Above the range the
server's waiting ends no longer compete with the clients' ports.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SIM_DIR = os.path.join(HERE, "..", "tools", "console-sim")


def passive_range():
    """The ports above the ephemeral range, or None when fewer than 1,000 are left there."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            high = int(f.read().split()[1])
    except (OSError, ValueError, IndexError):
        return None
    return range(high + 1, 65536) if 65535 - high >= 1000 else None


def main():
    sys.path.insert(0, SIM_DIR)
    import console_sim  # re-runs this launcher in UTF-8 mode where the locale is not
    handler = getattr(console_sim, "ConsoleHandler", None)
    ports = passive_range()
    if handler is not None and ports is not None:
        handler.passive_ports = ports
    else:
        print("sim_passive: the simulator keeps its own passive ports", file=sys.stderr)
    console_sim.main()


if __name__ == "__main__":
    main()
