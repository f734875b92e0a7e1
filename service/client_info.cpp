#include "service/client_info.h"

namespace korvel::service {

nlohmann::ordered_json Encode(const ClientInfo& info) {
  return {
      {"system", info.System},
      {"arch", info.Arch},
      {"version", info.Version},
      {"timezone", info.Timezone},
      {"model", info.Model},
  };
}

}  // namespace korvel::service
