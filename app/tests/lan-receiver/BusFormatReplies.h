#pragma once

// room-warden's bus-format replies for the group "bus-1" (members "a" and "b", 8 channels) of a
// room in authority epoch "7", as a sharing host passes them on.

#include <string>
#include <string_view>

namespace kirvo::test {

inline constexpr std::string_view kSelection = "a=1:st-a,b=1:st-b";

/// One member's layout object; `extra` is appended inside the object.
inline std::string member(std::string_view id, int format, std::string_view status = "none",
                          std::string_view requestId = "0", std::string_view extra = "") {
    return R"({"sourceId":")" + std::string(id) + R"(","authorityEpoch":"7","channels":8,"format":)" +
           std::to_string(format) + R"(,"generation":1,"requestId":")" + std::string(requestId) +
           R"(","requestStatus":")" + std::string(status) + R"(","selection":")" + std::string(id) + "=1:st-" +
           std::string(id) + "\"" + std::string(extra) + "}";
}

/// The group object of members `a` and `b`.
inline std::string groupReply(const std::string& a, const std::string& b) {
    return R"({"groupId":"bus-1","authorityEpoch":"7","selection":")" + std::string(kSelection) + R"(","members":[)" +
           a + "," + b + "]}";
}

} // namespace kirvo::test
