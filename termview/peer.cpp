#include "termview/peer.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace korvel::termview::detail {

namespace {

base::Error errnoError(std::string_view op) { return base::Error(fmt::format("{}: {}", op, std::strerror(errno))); }

class netlinkSocket {
 public:
  netlinkSocket() : fd_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
  ~netlinkSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  netlinkSocket(const netlinkSocket&) = delete;
  netlinkSocket& operator=(const netlinkSocket&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

base::Result<uid_t> peerUID(int fd) {
  sockaddr_in local{}, peer{};
  socklen_t localLen = sizeof local, peerLen = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0) return base::Fail(errnoError("getsockname"));
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0) return base::Fail(errnoError("getpeername"));
  if (local.sin_family != AF_INET || peer.sin_family != AF_INET) return base::Fail("peer: not an IPv4 connection");

  netlinkSocket nl;
  if (nl.get() < 0) return base::Fail(errnoError("socket diagnostics"));
  // The answer comes at once; never let a missing one hold the caller.
  timeval tv{1, 0};
  (void)::setsockopt(nl.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  // An exact lookup of the socket whose local end is the peer's address and port and whose
  // remote end is ours: the peer's own socket.
  struct {
    nlmsghdr head;
    inet_diag_req_v2 req;
  } msg{};
  msg.head.nlmsg_len = sizeof msg;
  msg.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.head.nlmsg_flags = NLM_F_REQUEST;
  msg.req.sdiag_family = AF_INET;
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = ~0u;
  msg.req.id.idiag_sport = peer.sin_port;
  msg.req.id.idiag_dport = local.sin_port;
  msg.req.id.idiag_src[0] = peer.sin_addr.s_addr;
  msg.req.id.idiag_dst[0] = local.sin_addr.s_addr;
  msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(nl.get(), &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    return base::Fail(errnoError("socket diagnostics"));
  }

  alignas(nlmsghdr) char buf[8192];
  ssize_t n;
  do {
    n = ::recv(nl.get(), buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return base::Fail(errnoError("socket diagnostics"));
  auto len = static_cast<unsigned>(n);
  for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
    if (h->nlmsg_type == NLMSG_ERROR) {
      auto* err = static_cast<nlmsgerr*>(NLMSG_DATA(h));
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof *err)) break;
      return base::Fail(fmt::format("socket diagnostics: {}", std::strerror(-err->error)));
    }
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
    auto* m = static_cast<inet_diag_msg*>(NLMSG_DATA(h));
    if (m->id.idiag_sport != peer.sin_port || m->id.idiag_dport != local.sin_port) continue;
    // A socket in time-wait has no owner any more (the kernel reports uid 0 for it).
    if (m->idiag_state == TCP_TIME_WAIT) return base::Fail("peer: connection already closed");
    return static_cast<uid_t>(m->idiag_uid);
  }
  return base::Fail("peer: socket not found");
}

bool peerIsOwnUser(int fd) {
  auto uid = peerUID(fd);
  return uid && *uid == ::geteuid();
}

}  // namespace korvel::termview::detail
