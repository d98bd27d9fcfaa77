/*
 * Keeps the session key as text in one file, written atomically and read back whole. Loading
 * separates "no file yet" from "file present but unusable", because the caller creates a new key
 * only in the first case. Both directions wipe the key text from memory once it has been used.
 */
#include "platform/linux/account/key_file_store.h"

#include <sodium.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "common/atomic_file.h"

namespace velmora::platform {

std::expected<std::optional<SessionKey>, std::string> KeyFileStore::load() {
    // An empty path is how default_key_file_path reports that there is no home folder.
    if (path_.empty()) {
        return std::unexpected(std::string("no home folder to keep the session key in"));
    }
    std::lock_guard guard(file_lock(path_));
    std::error_code error;
    // A missing file sets no error, so an error here means the check itself failed and must not
    // pass for "no key yet".
    if (!std::filesystem::exists(path_, error)) {
        if (error) {
            return std::unexpected(error.message());
        }
        return std::nullopt;
    }
    auto text = read_whole_file(path_);
    if (!text) {
        return std::unexpected(text.error());
    }
    auto key = decode_session_key(*text);
    sodium_memzero(text->data(), text->size());
    if (!key) {
        // Returning an error and not nullopt keeps load_or_create from writing a new key over this
        // file.
        return std::unexpected(path_.string() + " does not hold a session key");
    }
    return key;
}

std::expected<void, std::string> KeyFileStore::store(const SessionKey& key) {
    if (path_.empty()) {
        return std::unexpected(std::string("no home folder to keep the session key in"));
    }
    const auto folder = path_.parent_path();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        return std::unexpected(error.message());
    }
    // The mode is set on every store, since create_directories leaves an existing folder's mode
    // alone and gives a new one the default.
    if (::chmod(folder.c_str(), S_IRWXU) != 0) {
        return std::unexpected(std::generic_category().message(errno));
    }
    auto text = encode_session_key(key);
    std::lock_guard guard(file_lock(path_));
    // The writer creates the file for the owner alone (0600).
    auto written = write_file_atomically(path_, text);
    // Wiped before the result is checked, so a failed write leaves no key text behind either.
    sodium_memzero(text.data(), text.size());
    if (!written) {
        return std::unexpected(written.error());
    }
    return {};
}

std::filesystem::path default_key_file_path() {
    std::filesystem::path base;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/') {
        base = config;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        base = std::filesystem::path(home) / ".config";
    } else {
        // Nowhere private to keep it; a shared folder would let others plant or read the key.
        return {};
    }
    return base / "com.halvorn.app" / "session.key";
}

}  // namespace velmora::platform
