// A desktop's notification service for tests: tests/support/notification_listener.py on the test program's
// own session bus (the one the keyring tests use), recording every notification it is sent.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct Notice {
  std::string app, icon, summary, body;
  std::map<std::string, std::string> hints;  // numbers as their decimal text
};

class NotificationListener {
 public:
  // Starts the service on the bus (SecretServiceSession::BusAddress()); ready() once it owns its name.
  NotificationListener();
  ~NotificationListener();
  NotificationListener(const NotificationListener&) = delete;
  NotificationListener& operator=(const NotificationListener&) = delete;

  bool ready() const { return ready_; }
  const std::string& why() const { return why_; }
  const std::string& bus() const { return bus_; }
  // The notifications received so far, in order.
  std::vector<Notice> Received() const;

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
  std::string why_, bus_, file_, folder_;
};

}  // namespace testsupport
