#pragma once

#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/json_record.h"

namespace velmora::shell {

class Shell;

// A command's answer: a JSON value, or the error text the page's call is rejected with.
using CommandResult = std::expected<json::Json, std::string>;
using Responder = std::function<void(CommandResult)>;

// Byte-array arguments that came from the page as raw bytes rather than inside the JSON text,
// by key.
using ByteArguments = std::map<std::string, std::vector<std::uint8_t>, std::less<>>;

// One call from a page, as the shell hands it over.
struct CommandCall {
    std::string name;
    // The JSON object of named arguments exactly as the page sent it.
    std::string arguments;
    std::string window_label;
    // Answers the call exactly once.
    Responder respond;
    // The arguments the page sent as bytes, kept out of `arguments`.
    ByteArguments bytes = {};
};

enum class RunMode {
    Inline,  // on the calling (main) thread before dispatch returns
    Task,    // on the asynchronous runtime
};

struct ArgumentSpec {
    std::string_view key;  // camel-case JSON key
    json::FieldType type = json::FieldType::String;
    bool optional = false;
    const json::RecordSpec* record = nullptr;  // for FieldType::Record
};

// Arguments decoded and checked against the command's argument list; accessors assume that check.
class Arguments {
  public:
    void set(std::string key, json::Json value) { values_[std::move(key)] = std::move(value); }
    void set_bytes(std::string key, std::vector<std::uint8_t> bytes) {
        bytes_[std::move(key)] = std::move(bytes);
    }

    const json::Json& value(std::string_view key) const;
    std::string string(std::string_view key) const;
    std::optional<std::string> optional_string(std::string_view key) const;
    bool boolean(std::string_view key) const;
    // Takes the bytes out (they can be megabytes); a second take answers empty.
    std::vector<std::uint8_t> take_bytes(std::string_view key);

  private:
    std::map<std::string, json::Json, std::less<>> values_;
    std::map<std::string, std::vector<std::uint8_t>, std::less<>> bytes_;
};

struct CommandContext {
    Shell& app;
    Arguments args;
    std::string window_label;
};

using CommandHandler = std::function<CommandResult(CommandContext&)>;

struct CommandDefinition {
    std::string name;
    // Whether the command takes the application handle (supplied by the shell as `appHandle`).
    bool takes_app_handle = true;
    std::vector<ArgumentSpec> arguments;
    RunMode mode = RunMode::Task;
    CommandHandler handler;
};

// The program's own commands by exact name. Each subsystem adds its own.
class CommandRegistry {
  public:
    // Answers false (and keeps the first) when the name is already registered.
    bool add(CommandDefinition definition);
    const CommandDefinition* find(std::string_view name) const;
    std::vector<std::string> names() const;

  private:
    std::map<std::string, CommandDefinition, std::less<>> commands_;
};

// Runs the body of a page's call and answers whatever it throws as that call's error, so that no
// message from a page can end the program or leave its promise unsettled.
template <typename Body>
CommandResult answer_throwing(Body&& body) {
    try {
        return std::forward<Body>(body)();
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    } catch (...) {
        return std::unexpected(std::string("the command failed with an unknown error"));
    }
}

// Decodes a call's arguments in the order the command lists them. Errors are the texts pages see:
// "command {name} missing required key {key}" and
// "invalid args `{key}` for command `{name}`: {error}". A byte argument is taken (moved) from
// `bytes` for a key the command takes as bytes; under any other key, or under a key that the
// JSON text holds as well, it is refused.
std::expected<Arguments, std::string> decode_arguments(const CommandDefinition& definition,
                                                       std::string_view arguments_text,
                                                       ByteArguments bytes = {});

}  // namespace velmora::shell
