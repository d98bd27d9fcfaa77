/*
 * Checks that the machine id comes from the first of two files that opens, by writing each case's
 * files into a temporary folder and comparing the whole answer, be it a value or an error.
 */
#include <gtest/gtest.h>

#include "account_fixture.h"
#include "platform/linux/account/file_machine_id.h"

namespace velmora::platform {
namespace {

using account::testing::TempFolder;
using account::testing::write_bytes;

struct MachineIdCase {
    const char* name;
    std::optional<std::string> first;   // none: no such file
    std::optional<std::string> second;  // none: no such file
    std::expected<std::string, std::string> answer;
};

class MachineIdTable : public ::testing::TestWithParam<MachineIdCase> {};

TEST_P(MachineIdTable, ReadsTheFirstFileThatOpens) {
    TempFolder folder;
    const auto& c = GetParam();
    // A file the case leaves out is not created at all. That differs from one holding just a line
    // break: the reader goes on past a missing file but fails on the blank one, even when the
    // second file has an id.
    if (c.first)
        write_bytes(folder.path() / "etc-machine-id", *c.first);
    if (c.second)
        write_bytes(folder.path() / "dbus-machine-id", *c.second);
    FileMachineId id({folder.path() / "etc-machine-id", folder.path() / "dbus-machine-id"});
    EXPECT_EQ(id.read_machine_guid(), c.answer);
}

// The line break at the end is dropped, while spaces and letter case stay as stored.
INSTANTIATE_TEST_SUITE_P(
    Files, MachineIdTable,
    ::testing::Values(
        MachineIdCase{"etc", "4c4c4544003510548052b4c04f4e3332\n", "ffff\n",
                      "4c4c4544003510548052b4c04f4e3332"},
        MachineIdCase{"dbus_when_etc_is_missing", std::nullopt, "0123abcd\n", "0123abcd"},
        MachineIdCase{"kept_as_stored", " ABC-def \n", std::nullopt, " ABC-def "},
        MachineIdCase{
            "neither", std::nullopt, std::nullopt,
            std::unexpected(std::string("Failed to open registry key: No such file or directory"))},
        MachineIdCase{
            "empty", "\n", "0123abcd\n",
            std::unexpected(std::string("Failed to read MachineGuid: No data available"))}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::platform
