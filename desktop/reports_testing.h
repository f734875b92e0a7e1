// Tests only: the team of the command-report tests. The owner reads the audit; the member only
// uses host 3.
#pragma once

namespace korvel::desktop::testing {

inline constexpr const char* kReportsData = R"({
  "users": [{"id": 1, "email": "owner@x", "password": "owner-pass-1", "name": "王敏", "default_team": 7},
            {"id": 2, "email": "dev@x", "password": "dev-pass-2", "name": "开发"}],
  "teams": [{"id": 7, "name": "运维组", "owner": "owner@x", "members": [{"email": "dev@x"}],
             "terms": [{"id": 3, "mark": "web", "ip": "10.0.0.5", "port": 22, "user": "root", "password": "pw",
                        "users": ["dev@x"]}]}]
})";

}  // namespace korvel::desktop::testing
