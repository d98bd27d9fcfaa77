/*
 * Holds the decoded arguments of a call, the registry of commands by name, and the decoder that
 * checks a page's arguments against a command's definition. `decode_arguments` first refuses raw
 * bytes the command does not take, then splits the JSON object into members and goes through the
 * definition's list, storing each value or stopping at the first error. The accessors then read by
 * key and give a null, empty or false value where nothing fits.
 */
#include "shell/command.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/json_expectation.h"

namespace velmora::shell {

// A missing key gives one shared null, so the reference is valid in either case and the other
// accessors need no check of their own.
const json::Json& Arguments::value(std::string_view key) const {
    static const json::Json null_value;
    const auto found = values_.find(key);
    return found == values_.end() ? null_value : found->second;
}

std::string Arguments::string(std::string_view key) const {
    const auto& found = value(key);
    return found.is_string() ? found.get<std::string>() : std::string{};
}

// Unlike `string`, this keeps an absent or null argument apart from an empty text.
std::optional<std::string> Arguments::optional_string(std::string_view key) const {
    const auto& found = value(key);
    if (!found.is_string()) {
        return std::nullopt;
    }
    return found.get<std::string>();
}

bool Arguments::boolean(std::string_view key) const {
    const auto& found = value(key);
    return found.is_boolean() && found.get<bool>();
}

std::vector<std::uint8_t> Arguments::take_bytes(std::string_view key) {
    const auto found = bytes_.find(key);
    if (found == bytes_.end()) {
        return {};
    }
    return std::exchange(found->second, {});
}

// The name is copied first because the definition that holds it is moved in the same call.
bool CommandRegistry::add(CommandDefinition definition) {
    auto name = definition.name;
    return commands_.try_emplace(std::move(name), std::move(definition)).second;
}

// The pointer stays valid when more commands are added, since a map does not move its entries.
const CommandDefinition* CommandRegistry::find(std::string_view name) const {
    const auto found = commands_.find(name);
    return found == commands_.end() ? nullptr : &found->second;
}

std::vector<std::string> CommandRegistry::names() const {
    std::vector<std::string> all;
    all.reserve(commands_.size());
    for (const auto& [name, definition] : commands_) {
        all.push_back(name);
    }
    return all;
}

namespace {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view error) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, error);
}

// Bytes sent apart from the JSON text stand only where the command takes a byte array; elsewhere
// they are refused as that argument's JSON would be.
std::optional<std::string> refuse_misplaced_bytes(const CommandDefinition& definition,
                                                  const ByteArguments& bytes) {
    for (const auto& [key, value] : bytes) {
        const auto taken = std::ranges::find(definition.arguments, key, &ArgumentSpec::key);
        if (taken == definition.arguments.end()) {
            return invalid_args(key, definition.name, fmt::format("unknown field `{}`", key));
        }
        // The key is known but takes another type, so the error names the type expected, as a
        // wrong JSON value would.
        if (taken->type != json::FieldType::Bytes) {
            const auto expected = json::detail::expected_text(
                {json::detail::kind_of(taken->type), taken->record, taken->optional});
            return invalid_args(key, definition.name,
                                json::detail::invalid_type("byte array", expected));
        }
    }
    return std::nullopt;
}

}  // namespace

std::expected<Arguments, std::string> decode_arguments(const CommandDefinition& definition,
                                                       std::string_view arguments_text,
                                                       ByteArguments bytes) {
    // Stands before the early return below, so that a command without arguments refuses bytes as
    // well.
    if (auto refused = refuse_misplaced_bytes(definition, bytes)) {
        return std::unexpected(std::move(*refused));
    }
    Arguments decoded;
    // With nothing to decode, the text is not even parsed.
    if (definition.arguments.empty()) {
        return decoded;
    }
    // Byte arrays (a recording, up to tens of megabytes of text) are read while splitting.
    std::vector<std::string_view> byte_keys;
    for (const auto& argument : definition.arguments) {
        if (argument.type == json::FieldType::Bytes) {
            byte_keys.push_back(argument.key);
        }
    }
    std::vector<json::RawMember> members;
    // An empty text counts as an object without members, so optional arguments become null and a
    // required one is reported missing.
    if (auto split =
            json::split_object_members(arguments_text.empty() ? "{}" : arguments_text, byte_keys)) {
        members = std::move(*split);
    } else {
        // A text that cannot be split belongs to no single argument, so the first one is named.
        // `front()` is valid because an empty list has returned above.
        return std::unexpected(
            invalid_args(definition.arguments.front().key, definition.name, split.error()));
    }
    for (const auto& argument : definition.arguments) {
        // The page's JSON.stringify never repeats a key; should one repeat, the last wins.
        auto member = std::find_if(members.rbegin(), members.rend(),
                                   [&](const json::RawMember& m) { return m.key == argument.key; });
        // When this is true `member` points at nothing and must not be dereferenced; the branches
        // below keep to that.
        const bool absent = member == members.rend();
        auto invalid = [&](std::string_view error) {
            return std::unexpected(invalid_args(argument.key, definition.name, error));
        };
        if (const auto given = bytes.find(argument.key); given != bytes.end()) {
            // Even a JSON null counts as a second value: `{"audio":null}` together with raw bytes
            // for `audio` is refused.
            if (!absent) {
                return invalid(fmt::format("duplicate field `{}`", argument.key));
            }
            decoded.set_bytes(std::string(argument.key), std::move(given->second));
            continue;
        }
        // An optional argument is stored as null whether it is absent or null. A required one that
        // is absent ends the call here, while a required null goes on to the type checks below,
        // which decide on it.
        if (absent || member->value_text == "null") {
            if (argument.optional) {
                decoded.set(std::string(argument.key), nullptr);
                continue;
            }
            if (absent) {
                return std::unexpected(fmt::format("command {} missing required key {}",
                                                   definition.name, argument.key));
            }
        }
        if (argument.type == json::FieldType::Bytes) {
            // Bytes already read during the split are moved out; otherwise the member's text is
            // read now, which also yields the error for a value that is no byte array.
            if (member->bytes) {
                decoded.set_bytes(std::string(argument.key), std::move(*member->bytes));
                continue;
            }
            auto read = json::read_byte_array(member->value_text);
            if (!read) {
                return invalid(read.error());
            }
            decoded.set_bytes(std::string(argument.key), std::move(*read));
            continue;
        }
        json::Json value;
        try {
            // Caught here and not left to the caller, so that the error names the argument and the
            // command.
            value = json::Json::parse(member->value_text);
        } catch (const json::Json::exception& e) {
            return invalid(e.what());
        }
        if (argument.type == json::FieldType::Record) {
            auto record = json::read_record(value, *argument.record);
            if (!record) {
                return invalid(record.error());
            }
            // Stores what `read_record` made of the value, not the value as the page sent it;
            // going through text turns it into plain `json::Json`.
            decoded.set(std::string(argument.key), json::Json::parse(json::compact(*record)));
            continue;
        }
        if (auto checked = json::check_type(value, argument.type, argument.record); !checked) {
            return invalid(checked.error());
        }
        decoded.set(std::string(argument.key), std::move(value));
    }
    return decoded;
}

}  // namespace velmora::shell
