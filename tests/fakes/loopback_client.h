#pragma once
// A raw TCP client for the program's loopback servers: connect to 127.0.0.1, send bytes,
// read what comes back until the server closes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexaro::testing {

// A connection to 127.0.0.1:port whose reads give up after ten seconds; -1 when nothing
// listens there.
inline int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

// Sends every byte; false when the connection stops taking them.
inline bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// What a server sent until the connection ended, and whether it ended with a reset
// rather than a close (or a read that timed out).
struct Received {
  std::string bytes;
  bool reset = false;
};

// Reads until the connection ends; the socket stays open.
inline Received receive_until_closed(int fd) {
  Received out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      out.bytes.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    out.reset = n < 0 && errno == ECONNRESET;
    return out;
  }
}

// One exchange: connects, sends `request`, closes the sending side and reads until the
// server closes. None when nothing listens on the port.
inline std::optional<Received> exchange(std::uint16_t port, std::string_view request) {
  const int fd = connect_loopback(port);
  if (fd < 0) return std::nullopt;
  send_all(fd, request);
  ::shutdown(fd, SHUT_WR);
  Received reply = receive_until_closed(fd);
  ::close(fd);
  return reply;
}

}  // namespace vexaro::testing
