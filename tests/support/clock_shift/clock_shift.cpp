// A shim for the program under test, loaded with LD_PRELOAD: CLOCK_SHIFT_SECONDS moves the process's wall
// clock (time, gettimeofday, clock_gettime's real-time clocks) by that many seconds, as a PC clock set wrong
// would; the steady clocks and the file system's own times stay as they are.
#include <dlfcn.h>
#include <sys/time.h>
#include <time.h>

#include <cstdlib>

namespace {

long long Shift() {
  static const long long shift = [] {
    const char* v = std::getenv("CLOCK_SHIFT_SECONDS");
    return v != nullptr ? std::atoll(v) : 0LL;
  }();
  return shift;
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int clock_gettime(clockid_t id, struct timespec* ts) noexcept {
  static const auto real = Next<int (*)(clockid_t, struct timespec*)>("clock_gettime");
  const int r = real(id, ts);
  if (r == 0 && (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE)) ts->tv_sec += Shift();
  return r;
}

__attribute__((visibility("default"))) int gettimeofday(struct timeval* tv, void* tz) noexcept {
  static const auto real = Next<int (*)(struct timeval*, void*)>("gettimeofday");
  const int r = real(tv, tz);
  if (r == 0) tv->tv_sec += Shift();
  return r;
}

__attribute__((visibility("default"))) time_t time(time_t* out) noexcept {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  if (out != nullptr) *out = ts.tv_sec;
  return ts.tv_sec;
}

}  // extern "C"
