/*
 * Keeps the signed-in user's session in one protected file. Saving turns the session into JSON,
 * protects it and writes it atomically; loading runs the same path backwards and treats a damaged
 * file as no session. Load, save and clear each find the folder first, and its failure is the one
 * error load reports. They take the file's lock before touching the file, so they cannot overlap
 * on it.
 */
#include "account/session_store.h"

#include <fmt/format.h>

#include <filesystem>
#include <mutex>
#include <system_error>

#include "account/app_data_dir.h"
#include "account/data_protection.h"
#include "account/utf8_text.h"
#include "common/atomic_file.h"
#include "common/json.h"
#include "common/log_masking.h"
#include "common/logging.h"

namespace velmora::account {
namespace {

auto log() {
    return logging::logger("velmora_lib");
}

// A check that fails counts as no file, so load then answers no session and clear answers that
// there is nothing to clear.
bool file_exists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// The session file's path in the application-data folder, or the folder's error text.
std::expected<std::filesystem::path, std::string> session_file(shell::Shell& app) {
    auto folder = ensure_app_data_dir(app);
    if (!folder) {
        return std::unexpected(folder.error());
    }
    return *folder / kSessionFileName;
}

}  // namespace

std::expected<std::optional<UserSession>, std::string> SessionStore::load(shell::Shell& app) const {
    auto file = session_file(app);
    if (!file) {
        return std::unexpected(file.error());
    }
    const auto& path = *file;
    // Held from the read to a possible deletion, so a concurrent save is never deleted.
    std::lock_guard guard(file_lock(path));
    if (!file_exists(path)) {
        return std::nullopt;
    }
    auto bytes = read_whole_file(path);
    if (!bytes) {
        log()->error("Failed to read user session file: {}", bytes.error());
        return std::nullopt;
    }
    // Bytes that unprotect does not recognise are taken as they stand, so a session stored as
    // plain text still loads. They are moved from only in that case.
    auto text = protection_->unprotect(*bytes).value_or(std::move(*bytes));
    // Unlike a parse failure below, a failed read or bad encoding leaves the file where it is.
    if (!is_valid_utf8(text)) {
        log()->error("Failed to read user session file: {}", kInvalidUtf8Text);
        return std::nullopt;
    }
    auto session = parse_user_session(text);
    if (!session) {
        log()->error("Failed to parse user session: {}", session.error());
        // The result of the removal is ignored because the answer is no session either way.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return std::nullopt;
    }
    log()->info("User session loaded for user: {}", logging::masked(session->email));
    return *session;
}

std::expected<std::string, std::string> SessionStore::save(shell::Shell& app,
                                                           const UserSession& session) const {
    log()->info("Saving user session for user: {}", logging::masked(session.email));
    auto file = session_file(app);
    if (!file) {
        return std::unexpected(file.error());
    }
    std::expected<std::string, std::string> blob;
    // Building the JSON text can throw, while protect reports failure by value; both are brought
    // into blob so that one check below handles them. Nothing has been written yet, so an earlier
    // session survives such a failure.
    try {
        blob = protection_->protect(json::pretty(user_session_json(session)));
    } catch (const std::exception& error) {
        blob = std::unexpected(std::string(error.what()));
    }
    if (!blob) {
        const auto message = fmt::format("Failed to serialize user session: {}", blob.error());
        log()->error(message);
        return std::unexpected(message);
    }
    const auto& path = *file;
    // Taken only once the blob is ready, so other users of the file wait just for the write.
    std::lock_guard guard(file_lock(path));
    if (auto written = write_file_atomically(path, *blob); !written) {
        log()->error("Failed to write user session file: {}", written.error());
        return std::unexpected(fmt::format("Failed to save user session: {}", written.error()));
    }
    log()->info("User session saved successfully");
    return "User session saved";
}

std::expected<std::string, std::string> SessionStore::clear(shell::Shell& app) const {
    log()->info("Clearing user session");
    auto file = session_file(app);
    if (!file) {
        return std::unexpected(file.error());
    }
    const auto& path = *file;
    std::lock_guard guard(file_lock(path));
    // Having nothing to remove is a success with its own text, so clearing twice is not an error.
    if (!file_exists(path)) {
        return "No user session to clear";
    }
    std::error_code error;
    std::filesystem::remove(path, error);
    if (error) {
        log()->error("Failed to remove user session file: {}", error.message());
        return std::unexpected(fmt::format("Failed to clear user session: {}", error.message()));
    }
    log()->info("User session cleared successfully");
    return "User session cleared";
}

// A folder error and an absent session both give false. The answer comes from the file alone,
// without asking the backend, and since it goes through load it can delete an unparsable file.
bool SessionStore::is_authenticated(shell::Shell& app) const {
    auto session = load(app);
    return session && session->has_value();
}

}  // namespace velmora::account
