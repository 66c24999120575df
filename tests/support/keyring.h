// A freedesktop Secret Service for tests: a session bus of the test program's own (nothing on it starts on
// demand) and gnome-keyring's daemon on it, with its keyrings in the data folder given, started and stopped
// by the test. Both end with the test program at the latest.
#pragma once

#include <sys/types.h>

#include <string>

namespace testsupport {

class SecretServiceSession {
 public:
  // The bus's address for DBUS_SESSION_BUS_ADDRESS; "" when the bus could not start (why() says why). The bus
  // is started once and lives as long as the test program: the client library ends a program whose session
  // bus goes away.
  static std::string BusAddress();
  static std::string why();

  SecretServiceSession() = default;
  ~SecretServiceSession() { Stop(); }
  SecretServiceSession(const SecretServiceSession&) = delete;
  SecretServiceSession& operator=(const SecretServiceSession&) = delete;

  // Starts the keyring daemon with its login keyring under dataHome (created and unlocked with a fixed test
  // password); true once it answers on the bus.
  bool Start(const std::string& dataHome);
  // Ends it (the bus stays); true once it is off the bus.
  bool Stop();
  bool Running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

}  // namespace testsupport
