// service::ClientInfo: the description of this installation that accompanies the login and
// the visit report. Its JSON form keeps the members in field order.
//
//   base::JsonText(service::Encode(info))
//   // {"system":"linux","arch":"amd64","version":"1.3.1","timezone":"Asia/Shanghai","model":""}
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace korvel::service {

struct ClientInfo {
  std::string System;    // the operating system name, "linux"
  std::string Arch;      // the processor architecture name, "amd64" on x86-64
  std::string Version;   // the program's own version
  std::string Timezone;  // the local time-zone name
  std::string Model;     // the machine's product name, possibly empty
  friend bool operator==(const ClientInfo&, const ClientInfo&) = default;
};

nlohmann::ordered_json Encode(const ClientInfo& info);

}  // namespace korvel::service
