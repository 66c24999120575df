// Small Python servers for the tests of the internet service and the pool: a proxy for loopback targets.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/servers.h"

namespace ftptest {

// A Python program that serves on a loopback port and prints "PORT n" first; stopped in the destructor.
class PythonServer {
 public:
  PythonServer(const char* script, std::vector<std::string> args) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(pipeFds[1], 1);
      close(pipeFds[0]);
      close(pipeFds[1]);
      std::vector<std::string> argv = {testsupport::kPython, "-c", script};
      argv.insert(argv.end(), args.begin(), args.end());
      std::vector<char*> pointers;
      for (auto& a : argv) pointers.push_back(a.data());
      pointers.push_back(nullptr);
      execv(pointers[0], pointers.data());
      _exit(127);
    }
    close(pipeFds[1]);
    std::string line;
    pollfd p{pipeFds[0], POLLIN, 0};
    auto start = std::chrono::steady_clock::now();
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
      if (poll(&p, 1, 200) > 0) {
        char c[64];
        ssize_t n = read(pipeFds[0], c, sizeof c);
        if (n <= 0) break;
        line.append(c, static_cast<std::size_t>(n));
      }
    }
    close(pipeFds[0]);
    if (line.rfind("PORT ", 0) == 0) port_ = std::stoi(line.substr(5));
  }
  ~PythonServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      kill(pid_, SIGCONT);
      waitpid(pid_, nullptr, 0);
    }
  }
  PythonServer(const PythonServer&) = delete;
  PythonServer& operator=(const PythonServer&) = delete;
  int port() const { return port_; }
  // A stopped server keeps its connections open but answers nothing, like a console that hung.
  void Pause() const { kill(pid_, SIGSTOP); }
  void Resume() const { kill(pid_, SIGCONT); }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};


// A small proxy for loopback targets only: HTTP CONNECT and SOCKS5 (no authentication). Each tunnel it
// opens is appended to the log file given as argument ("CONNECT host:port" or "SOCKS5 host:port").
inline const char* kProxy = R"(
import socket, struct, sys, threading
log = open(sys.argv[1], "a", buffering=1)
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(32)
print("PORT", server.getsockname()[1], flush=True)
def exact(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            raise OSError("closed")
        data += chunk
    return data
def pump(a, b):
    try:
        while True:
            data = a.recv(65536)
            if not data:
                break
            b.sendall(data)
    except OSError:
        pass
    for s in (a, b):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
def serve(client):
    try:
        if client.recv(1, socket.MSG_PEEK) == b"\x05":
            exact(client, 1)
            exact(client, exact(client, 1)[0])
            client.sendall(b"\x05\x00")
            _, _, _, kind = exact(client, 4)
            if kind == 1:
                host = socket.inet_ntoa(exact(client, 4))
            elif kind == 3:
                host = exact(client, exact(client, 1)[0]).decode()
            else:
                raise OSError("address type")
            port = struct.unpack(">H", exact(client, 2))[0]
            tag, ok = "SOCKS5", b"\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x00"
        else:
            head = b""
            while b"\r\n\r\n" not in head:
                head += exact(client, 1)
            verb, target = head.split(b"\r\n")[0].decode().split(" ")[:2]
            if verb != "CONNECT":
                client.sendall(b"HTTP/1.1 405 Not here\r\n\r\n")
                return
            host, port = target.rsplit(":", 1)
            host, port = host.strip("[]"), int(port)
            tag, ok = "CONNECT", b"HTTP/1.1 200 Connection established\r\n\r\n"
        if host not in ("127.0.0.1", "localhost"):
            raise OSError("not loopback")
        upstream = socket.create_connection(("127.0.0.1", port))
        log.write("%s %s:%d\n" % (tag, host, port))
        client.sendall(ok)
        threading.Thread(target=pump, args=(upstream, client), daemon=True).start()
        pump(client, upstream)
    except OSError:
        client.close()
while True:
    connection, _ = server.accept()
    threading.Thread(target=serve, args=(connection,), daemon=True).start()
)";

}  // namespace ftptest
