/*
 * Seals text with a secretbox key kept outside the data, and opens such blobs again. Sealing
 * settles on one key: the primary store's, or the fallback's when the primary fails, created if
 * that store is empty. Opening tries the keys already seen and then asks both stores, because a
 * blob may have been sealed while the other store was in use. One mutex guards the cached keys and
 * a second makes the choice of the sealing key happen once at a time.
 */
#include "platform/linux/account/sodium_data_protection.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

#include "common/logging.h"
#include "platform/linux/account/key_file_store.h"
#include "platform/linux/account/secret_service_key_store.h"

namespace velmora::platform {
namespace {

constexpr std::string_view kBlobPrefix = "velmora-secretbox-v1:";

auto log() {
    return logging::logger("velmora_lib::account");
}

// The caller must have checked the prefix and the minimum length, or the subtraction below would
// wrap around. For 5 bytes of text the blob has 21 + 24 + 16 + 5 = 66 bytes, so the sealed part is
// 21 and the plain text 5.
std::optional<std::string> open_blob(std::string_view blob, const SessionKey& key) {
    const auto sealed = blob.substr(kBlobPrefix.size() + crypto_secretbox_NONCEBYTES);
    std::string plain(sealed.size() - crypto_secretbox_MACBYTES, '\0');
    const auto* nonce = reinterpret_cast<const unsigned char*>(blob.data() + kBlobPrefix.size());
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                   reinterpret_cast<const unsigned char*>(sealed.data()),
                                   sealed.size(), nonce, key.data()) != 0) {
        return std::nullopt;
    }
    return plain;
}

}  // namespace

SodiumDataProtection::SodiumDataProtection(std::unique_ptr<SessionKeyStore> primary,
                                           std::unique_ptr<SessionKeyStore> fallback)
    : primary_(std::move(primary)), fallback_(std::move(fallback)) {
    // A positive result means the library was already initialised, so only a negative one is a
    // failure.
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium could not be initialised");
    }
}

SodiumDataProtection::~SodiumDataProtection() {
    for (auto& key : known_keys_) {
        sodium_memzero(key.data(), key.size());
    }
    if (sealing_key_) {
        sodium_memzero(sealing_key_->data(), sealing_key_->size());
    }
}

void SodiumDataProtection::remember(const SessionKey& key) {
    std::lock_guard guard(mutex_);
    if (std::find(known_keys_.begin(), known_keys_.end(), key) == known_keys_.end()) {
        known_keys_.push_back(key);
    }
}

std::vector<SessionKey> SodiumDataProtection::known_keys() {
    std::lock_guard guard(mutex_);
    // Returns a copy, so that decrypting with the keys happens without holding the lock.
    return known_keys_;
}

std::expected<SessionKey, std::string> SodiumDataProtection::load_or_create(
    SessionKeyStore& store) {
    auto kept = store.load();
    // A store that fails gets no new key, since it may already hold one that existing data depends
    // on.
    if (!kept) {
        return std::unexpected(kept.error());
    }
    if (*kept) {
        return **kept;
    }
    SessionKey key;
    crypto_secretbox_keygen(key.data());
    // The key is handed out only once it is stored; otherwise data sealed with it could not be
    // opened after a restart.
    if (auto stored = store.store(key); !stored) {
        return std::unexpected(stored.error());
    }
    return key;
}

std::expected<SessionKey, std::string> SodiumDataProtection::sealing_key() {
    // Held for the whole choice, so two first callers cannot create different keys. The other
    // mutex is taken only briefly, so known_keys does not wait while a store is slow to answer.
    std::lock_guard creating(creation_mutex_);
    {
        std::lock_guard guard(mutex_);
        if (sealing_key_) {
            return *sealing_key_;
        }
    }
    auto key = load_or_create(*primary_);
    if (!key) {
        log()->warn(
            "⚠️ Secret Service unavailable ({}); keeping the session key in {}, readable by "
            "this "
            "user only",
            key.error(), fallback_->describe());
        auto fallback_key = load_or_create(*fallback_);
        if (!fallback_key) {
            return std::unexpected("no place to keep the session key: " + fallback_key.error());
        }
        key = fallback_key;
    }
    // This takes mutex_ itself, so it has to finish before the guard below.
    remember(*key);
    std::lock_guard guard(mutex_);
    // From here on the choice is fixed for this object's life, even if the primary store becomes
    // available later.
    sealing_key_ = *key;
    return *key;
}

std::expected<std::string, std::string> SodiumDataProtection::protect(std::string_view plain) {
    auto key = sealing_key();
    if (!key) {
        return std::unexpected(key.error());
    }
    std::string blob(
        kBlobPrefix.size() + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(),
        '\0');
    std::copy(kBlobPrefix.begin(), kBlobPrefix.end(), blob.begin());
    auto* nonce = reinterpret_cast<unsigned char*>(blob.data() + kBlobPrefix.size());
    // Each blob gets a fresh random nonce, stored in front of the sealed text, because secretbox
    // must not use a nonce twice with the same key.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                          key->data());
    // Wipes only this local copy; the cached key stays until the destructor.
    sodium_memzero(key->data(), key->size());
    return blob;
}

std::optional<std::string> SodiumDataProtection::unprotect(std::string_view blob) {
    // The shortest valid blob, for empty text, has 21 + 24 + 16 = 61 bytes.
    if (!blob.starts_with(kBlobPrefix) || blob.size() < kBlobPrefix.size() +
                                                            crypto_secretbox_NONCEBYTES +
                                                            crypto_secretbox_MACBYTES) {
        return std::nullopt;
    }
    for (const auto& key : known_keys()) {
        if (auto plain = open_blob(blob, key)) {
            return plain;
        }
    }
    // Not sealed under a key seen yet: ask both stores, without creating any key.
    for (auto* store : {primary_.get(), fallback_.get()}) {
        auto kept = store->load();
        // A store that fails is passed over like an empty one, so the other can still supply the
        // key.
        if (kept && *kept) {
            remember(**kept);
            if (auto plain = open_blob(blob, **kept)) {
                return plain;
            }
        }
    }
    return std::nullopt;
}

std::shared_ptr<account::DataProtection> make_user_data_protection() {
    // The order matters: the first store is preferred and the second is its fallback. Neither is
    // contacted until a key is needed.
    return std::make_shared<SodiumDataProtection>(
        std::make_unique<SecretServiceKeyStore>(),
        std::make_unique<KeyFileStore>(default_key_file_path()));
}

}  // namespace velmora::platform
