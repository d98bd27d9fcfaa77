#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/linux/atspi/helper_requests.h"
#include "text_insertion/automation.h"
#include "text_insertion/keyboard.h"

namespace velmora::platform::atspi {

// Answers the program's requests with a real automation back-end: one request, one answer.
// Elements handed out are held here under a number until the program releases them.
class AutomationServer {
  public:
    AutomationServer(text_insertion::Automation& automation, text_insertion::Keyboard& keyboard)
        : automation_(automation), keyboard_(keyboard) {}

    nlohmann::json answer(const nlohmann::json& request);
    std::size_t held_elements() const { return elements_.size(); }

  private:
    // One element and the patterns the program asked it for.
    struct Held {
        std::shared_ptr<text_insertion::Element> element;
        std::unique_ptr<text_insertion::ValuePattern> value;
        std::unique_ptr<text_insertion::TextPattern> text;
    };

    nlohmann::json answer_automation(HelperRequest op, const nlohmann::json& request);
    nlohmann::json answer_element(const HelperRequestName& found, Held& held,
                                  const nlohmann::json& request);
    // Holds each element under a new number: [{"handle": n, "identity": "..."}, ...].
    nlohmann::json hand_out(std::vector<std::shared_ptr<text_insertion::Element>> elements);
    nlohmann::json answer_keyboard(HelperRequest op, const nlohmann::json& request);

    text_insertion::Automation& automation_;
    text_insertion::Keyboard& keyboard_;
    std::map<std::uint64_t, Held> elements_;
    std::uint64_t next_handle_ = 1;
};

// Serves requests on `fd` until the peer closes it or sends what cannot be a frame. Ill-formed
// JSON in a well-formed frame gets an error answer and the connection goes on.
void serve_connection(int fd, AutomationServer& server);

}  // namespace velmora::platform::atspi
