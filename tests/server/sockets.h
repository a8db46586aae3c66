#pragma once

// The few socket calls the test helpers make, on Winsock and on POSIX alike.

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdint>

namespace quorvel::test {

#ifdef _WIN32
using Socket = SOCKET;
inline constexpr Socket NoSocket = INVALID_SOCKET;
using SocketLength = int;
inline void closeSocket(Socket fd) {
    ::closesocket(fd);
}
// Winsock must be started once per process before its first socket.
inline Socket openSocket() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started ? ::socket(AF_INET, SOCK_STREAM, 0) : NoSocket;
}
inline bool waitReadable(Socket fd, int timeoutMs) {
    WSAPOLLFD watched{fd, POLLRDNORM, 0};
    return WSAPoll(&watched, 1, timeoutMs) > 0;
}
#else
using Socket = int;
inline constexpr Socket NoSocket = -1;
using SocketLength = socklen_t;
inline void closeSocket(Socket fd) {
    ::close(fd);
}
inline Socket openSocket() {
    return ::socket(AF_INET, SOCK_STREAM, 0);
}
inline bool waitReadable(Socket fd, int timeoutMs) {
    pollfd watched{fd, POLLIN, 0};
    return ::poll(&watched, 1, timeoutMs) > 0;
}
#endif

inline sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A connection to 127.0.0.1:port; NoSocket when none could be made.
inline Socket connectLoopback(std::uint16_t port) {
    const Socket fd = openSocket();
    if (fd == NoSocket)
        return fd;
    const sockaddr_in address = loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        closeSocket(fd);
        return NoSocket;
    }
    return fd;
}

} // namespace quorvel::test
