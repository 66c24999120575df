#pragma once
// The desktop's top-level windows, where the display lets a program see them (X11 with _NET_WM_PID).

namespace platform::windowlist {

// A top-level window of the process (one that no other window owns), as a window id; 0 when there is none
// or where the display offers no such list (Wayland without X, no display, built without the X library).
long long FindTopLevelWindowOfProcess(long long pid);

}  // namespace platform::windowlist
