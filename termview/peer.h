// Who is on the other end of a loopback connection.
//
// The bridge listens on 127.0.0.1, which every local user can reach; its routes drive the
// desktop user's shells, so it serves only connections made by that same user. The kernel's
// socket diagnostics (NETLINK_SOCK_DIAG, inet_diag) tell the owner of the connecting socket
// from the peer's address and port.
//
//   if (!detail::peerIsOwnUser(fd)) close(fd);   // before reading anything from it
#pragma once

#include <sys/types.h>

#include "base/error.h"

namespace korvel::termview::detail {

// The uid owning the local TCP socket at the peer's end of the connected IPv4 socket fd; an
// error when the kernel does not know it (the peer is gone, not IPv4, no diagnostics).
[[nodiscard]] base::Result<uid_t> peerUID(int fd);

// True only when peerUID of fd is this process's effective uid.
bool peerIsOwnUser(int fd);

}  // namespace korvel::termview::detail
