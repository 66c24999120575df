#pragma once
// The console simulator as a child process of a benchmark: started on a free loopback port (it says which
// on its first line) and stopped at the end.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace benchsim {

struct Simulator {
  pid_t pid = -1;
  int port = 0;
};

// Serves `root` (root/dev_hdd0/... is /dev_hdd0/...); extra arguments go to the simulator.
inline Simulator Start(const std::string& root, const std::vector<std::string>& extra = {}) {
  static const char* python = "/usr/bin/python3";
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> argv = {python, "-X", "utf8", std::string(TESSALY_SOURCE_DIR) + "/tools/console-sim/console_sim.py",
                                   "--root", root, "--port", "0"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  Simulator sim;
  const int spawned = posix_spawn(&sim.pid, python, &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    throw std::runtime_error("cannot start the console simulator");
  }
  std::string line;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  close(fds[0]);
  if (line.rfind("PORT ", 0) != 0) throw std::runtime_error("console simulator did not start: " + line);
  sim.port = std::stoi(line.substr(5));
  return sim;
}

inline void Stop(Simulator& sim) {
  if (sim.pid > 0) {
    kill(sim.pid, SIGTERM);
    waitpid(sim.pid, nullptr, 0);
  }
  sim.pid = -1;
}

}  // namespace benchsim
