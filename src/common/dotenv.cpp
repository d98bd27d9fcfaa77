#include "common/dotenv.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "common/logging.h"

namespace velmora {
namespace {

struct Assignment {
    std::string key;
    std::string value;
};

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool valid_key(std::string_view key) {
    if (key.empty() || std::isdigit(static_cast<unsigned char>(key.front()))) {
        return false;
    }
    for (const char c : key) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.') {
            return false;
        }
    }
    return true;
}

// Double-quoted values understand \n, \t, \r, \" and \\; single-quoted ones are literal.
std::optional<std::string> unquote(std::string_view raw) {
    if (raw.empty()) {
        return std::string{};
    }
    const char quote = raw.front();
    if (quote != '"' && quote != '\'') {
        // Unquoted: a " #" starts a comment.
        const auto comment = raw.find(" #");
        return std::string(trim(raw.substr(0, comment)));
    }
    std::string value;
    std::size_t i = 1;
    for (; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == quote) {
            break;
        }
        if (quote == '"' && c == '\\' && i + 1 < raw.size()) {
            const char next = raw[++i];
            switch (next) {
                case 'n':
                    value += '\n';
                    break;
                case 't':
                    value += '\t';
                    break;
                case 'r':
                    value += '\r';
                    break;
                default:
                    value += next;
                    break;
            }
            continue;
        }
        value += c;
    }
    if (i >= raw.size()) {
        return std::nullopt;  // unterminated quote
    }
    const auto rest = trim(raw.substr(i + 1));
    if (!rest.empty() && rest.front() != '#') {
        return std::nullopt;
    }
    return value;
}

std::optional<Assignment> parse_line(std::string_view line) {
    line = trim(line);
    if (line.starts_with("export ")) {
        line = trim(line.substr(7));
    }
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) {
        return std::nullopt;
    }
    const auto key = trim(line.substr(0, equals));
    if (!valid_key(key)) {
        return std::nullopt;
    }
    auto value = unquote(trim(line.substr(equals + 1)));
    if (!value) {
        return std::nullopt;
    }
    return Assignment{std::string(key), std::move(*value)};
}

std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start) {
    std::error_code error;
    auto folder = std::filesystem::absolute(start, error);
    if (error) {
        return std::nullopt;
    }
    while (true) {
        auto candidate = folder / ".env";
        if (std::filesystem::is_regular_file(candidate, error)) {
            return candidate;
        }
        if (!folder.has_parent_path() || folder.parent_path() == folder) {
            return std::nullopt;
        }
        folder = folder.parent_path();
    }
}

}  // namespace

std::optional<std::filesystem::path> load_dotenv(const std::filesystem::path& start) {
    auto path = find_dotenv(start);
    if (!path) {
        return std::nullopt;
    }
    std::ifstream file(*path);
    if (!file) {
        return std::nullopt;
    }
    std::string line;
    int number = 0;
    while (std::getline(file, line)) {
        ++number;
        const auto content = trim(line);
        if (content.empty() || content.front() == '#') {
            continue;
        }
        auto assignment = parse_line(content);
        if (!assignment) {
            logging::logger("velmora_lib")
                ->warn("Skipping malformed line {} of {}", number, path->string());
            continue;
        }
        // overwrite = 0: a variable set before start-up wins over the file.
        ::setenv(assignment->key.c_str(), assignment->value.c_str(), 0);
    }
    return path;
}

}  // namespace velmora
