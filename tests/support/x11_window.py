#!/usr/bin/python3
"""Shows one X11 window that names this process by _NET_WM_PID, then waits to be ended.

  --delay S      show the window after S seconds
  --owned        the shown window is owned by (transient for) a second, unmapped window
  --report FILE  write the shown window's id (decimal) to FILE once it is mapped
"""
import argparse
import ctypes
import os
import time

XA_CARDINAL = 6
PROP_MODE_REPLACE = 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--delay", type=float, default=0.0)
    parser.add_argument("--owned", action="store_true")
    parser.add_argument("--report", default="")
    parser.add_argument("--seconds", type=float, default=60.0)
    args = parser.parse_args()

    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XCreateSimpleWindow.restype = ctypes.c_ulong
    x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                      ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong,
                                      ctypes.c_ulong]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                                  ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
    x.XSetTransientForHint.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
    x.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]

    display = x.XOpenDisplay(None)
    if not display:
        raise SystemExit("cannot open the display")
    time.sleep(args.delay)
    root = x.XDefaultRootWindow(display)
    window = x.XCreateSimpleWindow(display, root, 0, 0, 120, 80, 0, 0, 0)
    pid = (ctypes.c_long * 1)(os.getpid())
    x.XChangeProperty(display, window, x.XInternAtom(display, b"_NET_WM_PID", 0), XA_CARDINAL, 32,
                      PROP_MODE_REPLACE, pid, 1)
    if args.owned:
        owner = x.XCreateSimpleWindow(display, root, 0, 0, 10, 10, 0, 0, 0)
        x.XSetTransientForHint(display, window, owner)
    x.XMapWindow(display, window)
    x.XSync(display, 0)
    if args.report:
        tmp = args.report + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            f.write(str(window))
        os.rename(tmp, args.report)
    time.sleep(args.seconds)


if __name__ == "__main__":
    main()
