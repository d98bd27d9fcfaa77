#include "common/dotenv.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "common/atomic_file.h"
#include "common/file_descriptor.h"
#include "common/logging.h"
#include "common/user_private_group.h"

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

bool written_only_by(const struct stat& status, uid_t user) {
    return status.st_uid == user || status.st_uid == 0;
}

// Why the mode of `status` lets someone other than its owner write to `what`, or nothing. The
// owner's private group is the owner alone: a umask of 002, usual where every user has one,
// makes a hand-made file group-writable without giving anyone else access.
std::optional<std::string> mode_open_to_others(const struct stat& status, std::string_view what) {
    if ((status.st_mode & S_IWOTH) != 0) {
        return fmt::format("others can write to {}", what);
    }
    if ((status.st_mode & S_IWGRP) != 0 && !is_user_private_group(status.st_uid, status.st_gid)) {
        return fmt::format("the group {} can write to {}", group_name(status.st_gid), what);
    }
    return std::nullopt;
}

// Why a folder would let someone else put a file of theirs at the name, or nothing. A sticky
// folder lets others add names but not replace ours.
std::optional<std::string> folder_open_to_others(const std::filesystem::path& folder, uid_t user) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) {
        return "its folder " + folder.string() + " cannot be inspected";
    }
    if (!written_only_by(status, user)) {
        return "its folder " + folder.string() + " belongs to another user";
    }
    if ((status.st_mode & S_ISVTX) != 0) {
        return std::nullopt;
    }
    return mode_open_to_others(status, "its folder " + folder.string());
}

// Why the open file at `path` may hold someone else's words, or nothing when only the user (or
// root) could have written it. Through a link, the folder of the file itself counts as well.
std::optional<std::string> open_to_others(const FileDescriptor& file,
                                          const std::filesystem::path& path) {
    const uid_t user = ::geteuid();
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        return "it cannot be inspected";
    }
    if (!written_only_by(status, user)) {
        return "it belongs to another user";
    }
    if (auto mode = mode_open_to_others(status, "it")) {
        return mode;
    }
    if (auto folder = folder_open_to_others(path.parent_path(), user)) {
        return folder;
    }
    std::error_code error;
    const auto target = std::filesystem::canonical(path, error);
    if (error) {
        return "it cannot be inspected";
    }
    if (target.parent_path() != path.parent_path()) {
        return folder_open_to_others(target.parent_path(), user);
    }
    return std::nullopt;
}

void set_variables(std::string_view text, const std::filesystem::path& path) {
    int number = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        ++number;
        const auto content = trim(line);
        if (content.empty() || content.front() == '#') {
            continue;
        }
        auto assignment = parse_line(content);
        if (!assignment) {
            logging::logger("velmora_lib")
                ->warn("Skipping malformed line {} of {}", number, path.string());
            continue;
        }
        // overwrite = 0: a variable set before start-up wins over the file.
        ::setenv(assignment->key.c_str(), assignment->value.c_str(), 0);
    }
}

}  // namespace

std::optional<std::filesystem::path> load_dotenv(const std::filesystem::path& start) {
    auto path = find_dotenv(start);
    if (!path) {
        return std::nullopt;
    }
    // O_NONBLOCK: a FIFO swapped in after the search must not hang the start.
    FileDescriptor file(::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file.valid()) {
        return std::nullopt;
    }
    // The nearest file decides even when it is refused: a planted file should not hand the
    // search on to some other file further up.
    if (auto reason = open_to_others(file, *path)) {
        logging::logger("velmora_lib")->warn("Ignoring {}: {}", path->string(), *reason);
        // Also where no log is written, which is the default: a file the user made and that is
        // silently skipped sends every request to the default backend.
        fmt::print(stderr, "Velmora: ignoring {}: {}\n", path->string(), *reason);
        std::fflush(stderr);
        return std::nullopt;
    }
    auto text = read_whole_file(file);
    if (!text) {
        return std::nullopt;
    }
    set_variables(*text, *path);
    return path;
}

}  // namespace velmora
