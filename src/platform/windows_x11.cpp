// Top-level windows of a process on an X11 display: the window manager's client list where there is one,
// otherwise the viewable children of the root window (and their direct children, which a reparenting
// manager puts inside its frames). A window names its process by _NET_WM_PID.
#include "platform/windowlist.h"

#if __has_include(<X11/Xlib.h>)

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace platform::windowlist {
namespace {

// A window may vanish between listing it and reading its properties; Xlib's default handler would end the
// program on that BadWindow.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

class DisplayConnection {
 public:
  DisplayConnection() {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return;
    display_ = XOpenDisplay(nullptr);
    if (display_ != nullptr) previous_ = XSetErrorHandler(IgnoreErrors);
  }
  ~DisplayConnection() {
    if (display_ == nullptr) return;
    XSync(display_, False);  // deliver any pending error to our handler before putting the old one back
    XSetErrorHandler(previous_);
    XCloseDisplay(display_);
  }
  DisplayConnection(const DisplayConnection&) = delete;
  DisplayConnection& operator=(const DisplayConnection&) = delete;
  Display* get() const { return display_; }

 private:
  Display* display_ = nullptr;
  XErrorHandler previous_ = nullptr;
};

// The 32-bit items of a property (format 32 arrives as an array of long).
std::vector<unsigned long> ReadItems(Display* d, Window w, Atom property, Atom type, long maxItems) {
  std::vector<unsigned long> items;
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, maxItems, False, type, &actualType, &format, &count, &after,
                         &data) != Success)
    return items;
  if (data != nullptr) {
    if (actualType == type && format == 32) {
      const auto* values = reinterpret_cast<const unsigned long*>(data);
      items.assign(values, values + count);
    }
    XFree(data);
  }
  return items;
}

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// A client of another machine may carry the same process id as ours.
bool FromThisMachine(Display* d, Window w, const std::string& host) {
  XTextProperty text{};
  if (XGetWMClientMachine(d, w, &text) == 0) return true;  // not said: take it as local
  bool same = true;
  if (text.value != nullptr) {
    if (text.format == 8 && !host.empty())
      same = host == std::string(reinterpret_cast<const char*>(text.value), text.nitems);
    XFree(text.value);
  }
  return same;
}

bool HasOwner(Display* d, Window w) {
  Window owner = None;
  return XGetTransientForHint(d, w, &owner) != 0 && owner != None;
}

bool BelongsTo(Display* d, Window w, Atom pidAtom, unsigned long pid, const std::string& host) {
  const auto pids = ReadItems(d, w, pidAtom, XA_CARDINAL, 1);
  return !pids.empty() && pids.front() == pid && !HasOwner(d, w) && FromThisMachine(d, w, host);
}

std::vector<Window> Children(Display* d, Window w) {
  std::vector<Window> result;
  Window root = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &count) == 0) return result;
  if (children != nullptr) {
    // Top of the stacking order first.
    for (unsigned int i = count; i > 0; --i) result.push_back(children[i - 1]);
    XFree(children);
  }
  return result;
}

bool Viewable(Display* d, Window w) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(d, w, &attributes) == 0) return false;
  return attributes.map_state == IsViewable && attributes.override_redirect == False;
}

}  // namespace

long long FindTopLevelWindowOfProcess(long long pid) {
  if (pid <= 0) return 0;
  DisplayConnection connection;
  Display* d = connection.get();
  if (d == nullptr) return 0;
  const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", True);
  if (pidAtom == None) return 0;  // no client on this display ever named its process
  const Atom clientListAtom = XInternAtom(d, "_NET_CLIENT_LIST", True);
  const std::string host = HostName();
  const auto wanted = static_cast<unsigned long>(pid);

  for (int screen = 0; screen < ScreenCount(d); ++screen) {
    const Window root = RootWindow(d, screen);
    std::vector<unsigned long> managed;
    if (clientListAtom != None) managed = ReadItems(d, root, clientListAtom, XA_WINDOW, 65536);
    if (!managed.empty()) {
      for (unsigned long w : managed)
        if (BelongsTo(d, w, pidAtom, wanted, host)) return static_cast<long long>(w);
      continue;
    }
    for (Window top : Children(d, root)) {
      if (!Viewable(d, top)) continue;
      if (BelongsTo(d, top, pidAtom, wanted, host)) return static_cast<long long>(top);
      for (Window inner : Children(d, top))
        if (BelongsTo(d, inner, pidAtom, wanted, host)) return static_cast<long long>(inner);
    }
  }
  return 0;
}

}  // namespace platform::windowlist

#else

namespace platform::windowlist {
long long FindTopLevelWindowOfProcess(long long) { return 0; }
}  // namespace platform::windowlist

#endif
