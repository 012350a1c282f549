// The system's datagram transport: name lookup with getaddrinfo and
// non-blocking IPv4 UDP sockets. The only file that includes socket headers.
#include "net/transport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Converts to network byte order; the value-initialised struct leaves every other field zero.
sockaddr_in to_sockaddr(const NetAddress& a) {
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_addr.s_addr = htonl(a.ip);
    s.sin_port = htons(a.port);
    return s;
}

NetAddress from_sockaddr(const sockaddr_in& s) {
    return NetAddress{ntohl(s.sin_addr.s_addr), ntohs(s.sin_port)};
}

// An empty host fails before getaddrinfo is called. Only IPv4 datagram entries are asked for, and
// the first usable one wins; the list is freed whether or not one was found.
bool resolve_host(const std::string& host, uint32_t& ip) {
    if (host.empty()) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list) return false;
    bool found = false;
    for (addrinfo* a = list; a; a = a->ai_next) {
        // Entries too short to hold a sockaddr_in are skipped rather than read.
        if (a->ai_family != AF_INET || a->ai_addrlen < sizeof(sockaddr_in)) continue;
        ip = from_sockaddr(*reinterpret_cast<const sockaddr_in*>(a->ai_addr)).ip;
        found = true;
        break;
    }
    freeaddrinfo(list);
    return found;
}

// The descriptor is shared by the transport's calls; closing sets it to -1,
// and the last copy of the calls closes it if nobody did.
struct Socket {
    // -1 means closed or never opened, so the destructor and every call check it before touching
    // the descriptor.
    int fd = -1;
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

// The steps run in order: create, make non-blocking, bind, then read back the bound address. On
// any failure `out` is left as it was, and the descriptor is closed when `sock`, the only owner so
// far, goes out of scope.
bool open_socket(const NetAddress& bind_to, Transport& out, std::string& error) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        error = errno_name(errno);
        return false;
    }
    auto sock = std::make_shared<Socket>();
    sock->fd = fd;
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        error = errno_name(errno);
        return false;
    }
    sockaddr_in local = to_sockaddr(bind_to);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0) {
        error = errno_name(errno);
        return false;
    }
    // With port 0 the system picks the port, so the address is read back here; for example,
    // binding 0:0 can give out.local a port such as 51234.
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) < 0) {
        error = errno_name(errno);
        return false;
    }
    out = Transport{};
    out.local = from_sockaddr(local);
    // Each of the three calls holds its own copy of `sock`, so the descriptor outlives `out` for
    // as long as any of the calls is kept.
    out.receive = [sock](uint8_t* buf, int cap, int& n, NetAddress& from, std::string& err) {
        if (sock->fd < 0) {
            err = errno_name(EBADF);
            return RECEIVE_ERROR;
        }
        sockaddr_in sender{};
        socklen_t size = sizeof sender;
        // A negative cap is passed as 0, and a datagram longer than cap is cut to cap bytes.
        ssize_t got = ::recvfrom(sock->fd, buf, size_t(cap > 0 ? cap : 0), 0,
                                 reinterpret_cast<sockaddr*>(&sender), &size);
        if (got < 0) {
            // The socket is non-blocking, so an empty queue shows up as EAGAIN or EWOULDBLOCK; an
            // interrupted call is reported as NOTHING too, so the caller simply polls again.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return NOTHING;
            err = errno_name(errno);
            return RECEIVE_ERROR;
        }
        n = int(got);
        from = from_sockaddr(sender);
        return RECEIVED;
    };
    // Any non-negative result from sendto counts as sent.
    out.send = [sock](const uint8_t* bytes, int n, const NetAddress& to, std::string& err) {
        if (sock->fd < 0) {
            err = errno_name(EBADF);
            return false;
        }
        sockaddr_in dest = to_sockaddr(to);
        ssize_t sent = ::sendto(sock->fd, bytes, size_t(n > 0 ? n : 0), 0,
                                reinterpret_cast<const sockaddr*>(&dest), sizeof dest);
        if (sent < 0) {
            err = errno_name(errno);
            return false;
        }
        return true;
    };
    // Setting -1 makes later receive and send report EBADF and keeps the destructor from closing
    // again, so calling close twice does no harm.
    out.close = [sock] {
        if (sock->fd >= 0) ::close(sock->fd);
        sock->fd = -1;
    };
    return true;
}

}  // namespace

std::string format_address(const NetAddress& a) {
    return std::to_string(a.ip >> 24) + "." + std::to_string((a.ip >> 16) & 255) + "." +
           std::to_string((a.ip >> 8) & 255) + "." + std::to_string(a.ip & 255) + ":" +
           std::to_string(a.port);
}

// Each NAME line expands to a case that returns the constant's own spelling; any value not listed
// falls to its decimal form.
std::string errno_name(int error) {
    switch (error) {
#define NAME(e) \
    case e: return #e;
        NAME(ECONNREFUSED)
        NAME(ECONNRESET)
        NAME(ECONNABORTED)
        NAME(EMSGSIZE)
        NAME(ENETUNREACH)
        NAME(ENETDOWN)
        NAME(ENETRESET)
        NAME(EHOSTUNREACH)
        NAME(EHOSTDOWN)
        NAME(EACCES)
        NAME(EADDRINUSE)
        NAME(EADDRNOTAVAIL)
        NAME(EAFNOSUPPORT)
        NAME(EPROTONOSUPPORT)
        NAME(ENOBUFS)
        NAME(ENOMEM)
        NAME(EINVAL)
        NAME(EBADF)
        NAME(ENOTSOCK)
        NAME(ENOTCONN)
        NAME(EDESTADDRREQ)
        NAME(EPERM)
        NAME(EMFILE)
        NAME(ENFILE)
        NAME(ETIMEDOUT)
        NAME(EFAULT)
        NAME(EIO)
#undef NAME
    default: return std::to_string(error);
    }
}

NetSockets udp_sockets() {
    NetSockets s;
    s.resolve = resolve_host;
    s.open = open_socket;
    return s;
}
