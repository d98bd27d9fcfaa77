/*
 * Converts between the account requests' JSON bodies and the program's own records. A sign-in
 * reply passes through two steps: parse_auth_response checks the field types and accepts absent
 * fields, then session_from_signin decides whether enough is there to make a session. The profile
 * reply is checked only for its two keys.
 */
#include "account/auth_records.h"

#include "common/json_record.h"

namespace velmora::account {
namespace {

// Missing and null fields both end as no value here, since read_record has already checked the
// types.
std::optional<std::string> optional_text(const json::OrderedJson& value) {
    if (!value.is_string()) {
        return std::nullopt;
    }
    return value.get<std::string>();
}

// An absent name becomes an explicit null, so its key stays in the body.
json::OrderedJson optional_name(const std::optional<std::string>& name) {
    return name ? json::OrderedJson(*name) : json::OrderedJson(nullptr);
}

}  // namespace

// Keys keep the order in which they are set: email x and password y without names give
// {"email":"x","password":"y","first_name":null,"last_name":null}.
std::string auth_request_body(const std::string& email, const std::string& password,
                              const std::optional<std::string>& first_name,
                              const std::optional<std::string>& last_name) {
    json::OrderedJson body = json::OrderedJson::object();
    body["email"] = email;
    body["password"] = password;
    body["first_name"] = optional_name(first_name);
    body["last_name"] = optional_name(last_name);
    return json::compact(body);
}

std::expected<AuthResponse, std::string> parse_auth_response(std::string_view body) {
    static const json::RecordSpec shape{"struct AuthResponse",
                                        {{"access_token", json::FieldType::String, true},
                                         {"refresh_token", json::FieldType::String, true},
                                         {"user", json::FieldType::Any, true},
                                         {"message", json::FieldType::String, true}}};
    auto record = json::read_record(body, shape);
    if (!record) {
        return std::unexpected(record.error());
    }
    AuthResponse reply;
    reply.access_token = optional_text((*record)["access_token"]);
    reply.refresh_token = optional_text((*record)["refresh_token"]);
    // A null user stays unset, which session_from_signin relies on to refuse the reply. Dumping
    // and parsing again converts the ordered value into the generic JSON type.
    if (const auto& user = (*record)["user"]; !user.is_null()) {
        reply.user = json::Json::parse(user.dump());
    }
    reply.message = optional_text((*record)["message"]);
    return reply;
}

std::optional<UserSession> session_from_signin(const AuthResponse& reply,
                                               const std::string& typed_email) {
    if (!reply.access_token || !reply.refresh_token || !reply.user) {
        return std::nullopt;
    }
    // The user field may hold any JSON value, so its shape is checked before the lookup. A member
    // of the wrong type counts as absent: {"id":7} gives an empty user id and the typed e-mail.
    const auto member_text = [&](const char* key) -> std::optional<std::string> {
        if (!reply.user->is_object()) {
            return std::nullopt;
        }
        const auto found = reply.user->find(key);
        if (found == reply.user->end() || !found->is_string()) {
            return std::nullopt;
        }
        return found->get<std::string>();
    };
    // The values are matched to UserSession's fields by position, so their order must follow that
    // struct.
    return UserSession{*reply.access_token, *reply.refresh_token, member_text("id").value_or(""),
                       member_text("email").value_or(typed_email)};
}

std::expected<json::Json, std::string> parse_profile_response(std::string_view body) {
    static const json::RecordSpec shape{
        "struct UserProfileResponse",
        {{"profile", json::FieldType::Any}, {"usage_stats", json::FieldType::Any}}};
    auto record = json::read_record(body, shape);
    if (!record) {
        return std::unexpected(record.error());
    }
    // Generic JSON values hold members ordered by key; "profile" sorts before "usage_stats".
    return json::Json::parse(record->dump());
}

}  // namespace velmora::account
