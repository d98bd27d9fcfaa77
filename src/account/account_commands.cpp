/*
 * Connects the settings, session, account, feedback and device commands to the code that carries
 * them out. Each registration gives the registry a name, the arguments it takes, a run mode and a
 * handler. When called, a handler reads its arguments from the CommandContext, passes them to the
 * session store, the account requests or a free function, and turns the outcome into JSON or an
 * error text. Handlers that need services or sessions share one AccountSubsystem, so a session
 * saved by sign-in is the one the later commands load.
 */
#include "account/account_commands.h"

#include "account/data_protection.h"
#include "account/feedback.h"
#include "account/machine_id.h"
#include "account/session_store.h"
#include "account/user_session.h"
#include "api/backend_shutdown.h"
#include "common/clock.h"
#include "common/json_record.h"

namespace velmora::account {
namespace {

using json::FieldType;
using shell::CommandContext;
using shell::CommandResult;
using shell::RunMode;

// Everything the registered handlers share for the rest of the run.
struct AccountSubsystem {
    // The other members are built from the services member, not from given, which has already been
    // moved from by then.
    explicit AccountSubsystem(AccountServices given)
        : services(std::move(given)),
          sessions(services.protection),
          requests(sessions, services.backend_base_url) {}

    // The order of these members matters: C++ initialises them as declared, and sessions needs
    // services while requests needs both.
    AccountServices services;
    SessionStore sessions;
    AccountRequests requests;
};

// Turns a body's answer (a text or an error text) into the command's JSON answer.
template <typename T>
CommandResult answer(std::expected<T, std::string> result) {
    // The error text passes through unchanged; a value is moved into the JSON, so a text becomes a
    // JSON string and a profile stays the record it was.
    if (!result) {
        return std::unexpected(std::move(result.error()));
    }
    return json::Json(std::move(*result));
}

// Keeps three outcomes apart: a load that failed is an error, no stored session is JSON null, and
// a stored one is its record. The caller can thus tell "signed out" from "could not be read".
CommandResult session_answer(std::expected<std::optional<UserSession>, std::string> loaded) {
    if (!loaded) {
        return std::unexpected(std::move(loaded.error()));
    }
    if (!loaded->has_value()) {
        return json::Json(nullptr);
    }
    // The session's JSON is written out as text and parsed again to get the json::Json that a
    // command answers with.
    return json::Json::parse(user_session_json(**loaded).dump());
}

}  // namespace

void register_account_commands(shell::CommandRegistry& registry, AccountServices services) {
    // The default must be set before services is moved into the subsystem; submit_feedback
    // dereferences the clock without a check.
    if (services.clock == nullptr) {
        services.clock = &real_clock();
    }
    // Each handler that captures this holds its own reference, so the subsystem outlives this
    // function and lasts as long as any such handler does.
    auto account = std::make_shared<AccountSubsystem>(std::move(services));

    registry.add({"get_setting",
                  true,
                  {{"key", FieldType::String}},
                  RunMode::Task,
                  [](CommandContext& call) {
                      return answer(get_setting(call.app, call.args.string("key")));
                  }});
    registry.add({"save_setting",
                  true,
                  {{"key", FieldType::String}, {"value", FieldType::String}},
                  RunMode::Task,
                  [account](CommandContext& call) {
                      // The microphone hook may be empty, and is handed on as it is for
                      // save_setting to deal with.
                      return answer(save_setting(call.app, call.args.string("key"),
                                                 call.args.string("value"),
                                                 account->services.microphone));
                  }});

    registry.add({"get_user_session", true, {}, RunMode::Task, [account](CommandContext& call) {
                      return session_answer(account->sessions.load(call.app));
                  }});
    registry.add(
        {"save_user_session",
         true,
         {{"session", FieldType::Record, false, &user_session_spec()}},
         RunMode::Task,
         [account](CommandContext& call) -> CommandResult {
             // The spec that declares the argument also reads it, so the two cannot drift apart. A
             // record that does not read is refused before save is reached, leaving the stored
             // session untouched. The lambda names its return type because its two returns differ
             // in type.
             auto record = json::read_record(call.args.value("session"), user_session_spec());
             if (!record) {
                 return std::unexpected(record.error());
             }
             return answer(account->sessions.save(call.app, user_session_from_record(*record)));
         }});
    registry.add({"clear_user_session", true, {}, RunMode::Task, [account](CommandContext& call) {
                      return answer(account->sessions.clear(call.app));
                  }});
    registry.add(
        {"is_user_authenticated", true, {}, RunMode::Task, [account](CommandContext& call) {
             // The result is plain JSON and does not go through answer, so this command has no
             // error text of its own.
             return CommandResult(json::Json(account->sessions.is_authenticated(call.app)));
         }});

    // The third value of a field marks it optional. Both names have it and are read with
    // optional_string, so a missing name reaches sign_up as an empty optional instead of failing
    // the call.
    registry.add({"auth_signup",
                  false,
                  {{"email", FieldType::String},
                   {"password", FieldType::String},
                   {"firstName", FieldType::String, true},
                   {"lastName", FieldType::String, true}},
                  RunMode::Task,
                  [account](CommandContext& call) {
                      return answer(account->requests.sign_up(
                          call.app, call.args.string("email"), call.args.string("password"),
                          call.args.optional_string("firstName"),
                          call.args.optional_string("lastName")));
                  }});
    registry.add({"auth_signin",
                  true,
                  {{"email", FieldType::String}, {"password", FieldType::String}},
                  RunMode::Task,
                  [account](CommandContext& call) {
                      // The answer is only a short message: the tokens go into the session store
                      // and are not part of it.
                      return answer(account->requests.sign_in(call.app, call.args.string("email"),
                                                              call.args.string("password")));
                  }});
    registry.add({"auth_signout", true, {}, RunMode::Task, [account](CommandContext& call) {
                      return answer(account->requests.sign_out(call.app));
                  }});
    registry.add({"get_user_profile", true, {}, RunMode::Task, [account](CommandContext& call) {
                      return answer(account->requests.user_profile(call.app));
                  }});

    registry.add({"submit_feedback",
                  false,
                  {{"feedback", FieldType::String}, {"email", FieldType::String, true}},
                  RunMode::Task,
                  [account](CommandContext& call) {
                      // The shutdown token is fetched from the app at each call and handed over
                      // with the feedback.
                      return CommandResult(json::Json(submit_feedback(
                          call.args.string("feedback"), call.args.optional_string("email"),
                          *account->services.clock, api::backend_shutdown_token(call.app))));
                  }});
    registry.add({"get_device_id", false, {}, RunMode::Task, [account](CommandContext&) {
                      // machine_id must be set by whoever registers the commands: unlike the
                      // clock, it gets no default here.
                      return answer(account->services.machine_id->read_machine_guid());
                  }});
}

}  // namespace velmora::account
