// Known host keys: trust on first use, then pin.
//
// The keys live in the program's own file, `$XDG_CONFIG_HOME/korvel/known_hosts` (or
// `$HOME/.config/korvel/known_hosts`, or `/tmp/korvel/known_hosts` without a home), in
// OpenSSH's known_hosts format with mode 0600. The folder and the file are used only while
// they belong to this user and nobody else may write to them; otherwise the dial fails. Tests
// point it elsewhere by setting XDG_CONFIG_HOME.
//
//   TRY_ASSIGN(auto path, detail::PrepareKnownHosts());   // before ssh_connect
//   ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, path.c_str());
//   ... ssh_connect(s) ...
//   TRY(detail::CheckHostKey(s, path, "[10.0.0.5]:2222"));
#pragma once

#include <string>
#include <string_view>

#include <libssh/libssh.h>

#include "base/error.h"

namespace korvel::sshsess::detail {

// The known-hosts path for this process's environment.
std::string KnownHostsPath();

// Makes sure the folder (0700) and the file (0600) exist and that both belong to this user
// with no group or other write bit; otherwise fails, naming the folder or the file. Returns the
// file's path.
[[nodiscard]] base::Result<std::string> PrepareKnownHosts();

// Accepts the connected server's key when it matches the recorded one or when the address has
// none yet (then it is recorded); fails when it differs, naming the key and the file's lines.
// `address` is how the file names the host ("host" for port 22, else "[host]:port").
[[nodiscard]] base::Status CheckHostKey(ssh_session s, const std::string& path, const std::string& address);

}  // namespace korvel::sshsess::detail
