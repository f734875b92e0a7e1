// The description of this machine that the login and the visit report send, computed afresh
// for every call.
//
//   service::ClientInfo info = client::detail::localClientInfo();
//   // {System "linux", Arch "amd64", Version "1.3.1", Timezone "Asia/Shanghai", Model "..."}
#pragma once

#include <string>

#include "service/client_info.h"

namespace korvel::client::detail {

service::ClientInfo localClientInfo();

// The local zone's name when it has one (TZ names a zone that loads: that identifier), else TZ
// trimmed when set, else the zone's abbreviation at this instant ("CST", "UTC").
std::string localTimezone();

// The machine's product name from the firmware tables in /sys, trimmed; "" when unknown.
std::string localDeviceModel();

// The name the process's local zone goes by: "Local" for the system zone (TZ unset, or TZ
// naming /etc/localtime), the identifier for a TZ that loads, "UTC" for an empty TZ or one
// that does not load.
std::string localZoneName();

}  // namespace korvel::client::detail
