#include <filesystem>

#include "app/run.h"

// The one place that picks back-ends and wires the subsystems together.
int main() {
    velmora::app::RunOptions options;
    options.working_directory = std::filesystem::current_path();
    options.build_context = [] { return velmora::shell::AppContext{}; };
    options.register_commands = [](velmora::shell::CommandRegistry&) {};
    return velmora::app::run(options);
}
