#pragma once

// A virtual capture source on the session's PulseAudio daemon, added and removed with pactl.

#include <algorithm>
#include <string>

#include "support/command_output.h"

namespace velmora::audio::testing {

// A capture source on the session's daemon for as long as it lives, fed by the null output's
// monitor; the description is the name a user would see.
class VirtualSource {
  public:
    VirtualSource(std::string name, const std::string& description) : name_(std::move(name)) {
        module_ = test_support::output_of(
            "pactl load-module module-virtual-source source_name=" + name_ +
            " master=velmora_null.monitor \"source_properties='device.description=\\\"" +
            description + "\\\"'\"");
        module_.erase(std::remove(module_.begin(), module_.end(), '\n'), module_.end());
    }
    ~VirtualSource() {
        if (loaded()) {
            test_support::output_of("pactl unload-module " + module_);
        }
    }
    VirtualSource(const VirtualSource&) = delete;
    VirtualSource& operator=(const VirtualSource&) = delete;

    bool loaded() const {
        return !module_.empty() && std::all_of(module_.begin(), module_.end(),
                                               [](char c) { return c >= '0' && c <= '9'; });
    }
    const std::string& name() const { return name_; }

  private:
    std::string name_;
    std::string module_;
};

}  // namespace velmora::audio::testing
