#pragma once

#include <memory>
#include <optional>
#include <string>

namespace velmora::testing {

// A server on 127.0.0.1 that browser_fields.html ("?report=PORT") posts its fields to, numbered:
// keeps the latest report, since two may overtake each other on the way.
class PageReports {
  public:
    PageReports();
    ~PageReports();
    PageReports(const PageReports&) = delete;
    PageReports& operator=(const PageReports&) = delete;

    int port() const;
    // The fields as JSON, from the latest report; none before the first.
    std::optional<std::string> latest() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace velmora::testing
