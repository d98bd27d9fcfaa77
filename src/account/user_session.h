#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/json_record.h"

namespace velmora::account {

// The signed-in session, fields in file and answer order.
struct UserSession {
    std::string access_token;
    std::string refresh_token;
    std::string user_id;
    std::string email;

    bool operator==(const UserSession&) const = default;
};

inline constexpr std::string_view kSessionFileName = "user_session.json";

// The record description, "struct UserSession" in messages; also checks the `session` command
// argument.
const json::RecordSpec& user_session_spec();

json::OrderedJson user_session_json(const UserSession& session);
UserSession user_session_from_record(const json::OrderedJson& record);
std::expected<UserSession, std::string> parse_user_session(std::string_view text);

}  // namespace velmora::account
