#pragma once

#include <any>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace velmora::shell {

// Shared state by type: at most one value per type, registered once and kept for the whole
// run. Registering a type that is already present keeps the first value.
class StateRegistry {
  public:
    // Answers true when the value was stored, false when one of that type was already there.
    template <typename T>
    bool manage(std::shared_ptr<T> value) {
        std::lock_guard guard(mutex_);
        return values_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
    }

    template <typename T>
    std::shared_ptr<T> get() const {
        std::lock_guard guard(mutex_);
        const auto found = values_.find(std::type_index(typeid(T)));
        if (found == values_.end()) {
            return nullptr;
        }
        return std::any_cast<std::shared_ptr<T>>(found->second);
    }

  private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::any> values_;
};

}  // namespace velmora::shell
