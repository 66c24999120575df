// A named pipe that tells whether anyone opened it for reading. Opening a pipe to read waits until a writer
// comes: the watch is that writer. It looks every few milliseconds, and once a reader waits it writes a
// few bytes and closes, so a program that opened the pipe goes on (with those bytes as the "file") instead
// of waiting for good, and the test can say so.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace testsupport {

class PipeWatch {
 public:
  // Makes the pipe at the native path and starts watching it.
  explicit PipeWatch(std::string path) : path_(std::move(path)) {
    made_ = ::mkfifo(path_.c_str(), 0644) == 0;
    if (made_) thread_ = std::thread([this] { Watch(); });
  }
  ~PipeWatch() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  PipeWatch(const PipeWatch&) = delete;
  PipeWatch& operator=(const PipeWatch&) = delete;

  bool made() const { return made_; }
  // Someone opened the pipe to read it.
  bool opened() const { return opened_; }

 private:
  void Watch() {
    while (!stop_) {
      // Without a reader this fails at once (ENXIO); with one it succeeds.
      const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        opened_ = true;
        const char bytes[] = "from the pipe";
        const ssize_t written = ::write(fd, bytes, sizeof bytes - 1);
        static_cast<void>(written);
        ::close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::string path_;
  bool made_ = false;
  std::atomic<bool> opened_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace testsupport
