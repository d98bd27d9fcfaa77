// The reader of "user_session.json" on any text left in the file.

#include "account/user_session.h"
#include "common/json.h"
#include "fuzz/fuzz_driver.h"

// Feeds each input to the pair of session reader and session writer through the shared driver.
int main(int argc, char** argv) {
    using namespace velmora;
    return fuzz::run(argc, argv,
                     {"session_file",
                      {"\"access_token\"", "\"refresh_token\"", "\"user_id\"", "\"email\"",
                       "\"lekar@example.org\""},
                      [](std::string_view input) {
                          // The reader and the writer go in together, so an accepted session can
                          // be turned back into text.
                          return fuzz::reads_back(
                              input, account::parse_user_session,
                              [](const account::UserSession& session) {
                                  // user_session_json gives a JSON value, so json::pretty makes it
                                  // text first.
                                  return json::pretty(account::user_session_json(session));
                              });
                      }});
}
