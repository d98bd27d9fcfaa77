/*
 * Turns the signed-in session into a JSON record and back. Text is first read against the shared
 * record description, and only a record that passed becomes a struct; a failure returns the
 * reader's message unchanged.
 */
#include "account/user_session.h"

namespace velmora::account {

const json::RecordSpec& user_session_spec() {
    static const json::RecordSpec shape{"struct UserSession",
                                        {{"access_token", json::FieldType::String},
                                         {"refresh_token", json::FieldType::String},
                                         {"user_id", json::FieldType::String},
                                         {"email", json::FieldType::String}}};
    return shape;
}

json::OrderedJson user_session_json(const UserSession& session) {
    json::OrderedJson record = json::OrderedJson::object();
    record["access_token"] = session.access_token;
    record["refresh_token"] = session.refresh_token;
    record["user_id"] = session.user_id;
    record["email"] = session.email;
    return record;
}

// Counts on a checked record: at() and get() throw on a missing key or a value that is no string.
// The values fill the struct by position, so their order must match its fields.
UserSession user_session_from_record(const json::OrderedJson& record) {
    return {record.at("access_token").get<std::string>(),
            record.at("refresh_token").get<std::string>(), record.at("user_id").get<std::string>(),
            record.at("email").get<std::string>()};
}

std::expected<UserSession, std::string> parse_user_session(std::string_view text) {
    auto record = json::read_record(text, user_session_spec());
    if (!record) {
        return std::unexpected(record.error());
    }
    return user_session_from_record(*record);
}

}  // namespace velmora::account
