/*
 * Holds the expected signature of each command a page can call and compares a registry with it.
 * The check walks the registry's names, looks up the row for each, then compares the app handle
 * flag, the run mode and the arguments one by one. It goes in that direction only: a registered
 * command without a row is a failure, while a row that the registry lacks is not reported. Names,
 * argument keys and types thus have to be changed here together with the command's own definition.
 */
#include "support/command_table.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace velmora::test_support {

// The reference stays good until the program ends, as the table is a static built on the first
// call. Later calls return the same table, and C++ makes that first build happen once even if
// several threads ask together.
const std::vector<CommandSignature>& command_table() {
    using json::FieldType;
    using shell::RunMode;
    // A row is the name, whether the command takes the app handle, its arguments and its run mode.
    // An argument is its key, its type and whether it may be left out: transcribe_audio_unified
    // must be given audioData as bytes and may be given recordedMs as a number. The rows can stand
    // in any order, because they are found by searching for the name.
    static const std::vector<CommandSignature> table = {
        {"append_text_to_focused_element",
         false,
         {{"text", FieldType::String, false}},
         RunMode::Task},
        {"auth_signin",
         true,
         {{"email", FieldType::String, false}, {"password", FieldType::String, false}},
         RunMode::Task},
        {"auth_signout", true, {}, RunMode::Task},
        {"auth_signup",
         false,
         {{"email", FieldType::String, false},
          {"password", FieldType::String, false},
          {"firstName", FieldType::String, true},
          {"lastName", FieldType::String, true}},
         RunMode::Task},
        {"check_for_updates_command", true, {}, RunMode::Task},
        {"clear_smart_user_override", true, {}, RunMode::Task},
        {"clear_user_session", true, {}, RunMode::Task},
        {"copy_to_clipboard", false, {{"text", FieldType::String, false}}, RunMode::Inline},
        {"emit_device_change_notification", true, {}, RunMode::Task},
        {"emit_help_window_closed", true, {}, RunMode::Task},
        {"emit_settings_window_closed", true, {}, RunMode::Task},
        {"force_device_refresh_and_notify", true, {}, RunMode::Task},
        {"get_available_microphones", true, {}, RunMode::Task},
        {"get_current_device_selection_status", true, {}, RunMode::Task},
        {"get_current_microphone_selection", true, {}, RunMode::Task},
        {"get_current_smart_device", true, {}, RunMode::Task},
        {"get_current_version_command", true, {}, RunMode::Task},
        {"get_device_change_events", true, {}, RunMode::Task},
        {"get_device_change_history", true, {}, RunMode::Task},
        {"get_device_id", false, {}, RunMode::Task},
        {"get_device_state_info", true, {}, RunMode::Task},
        {"get_enhanced_device_status", true, {}, RunMode::Task},
        {"get_focused_element_debug_info", false, {}, RunMode::Task},
        {"get_microphone_selection_status", true, {}, RunMode::Task},
        {"get_overlay_enabled_state", true, {}, RunMode::Inline},
        {"get_recording_status", false, {}, RunMode::Task},
        {"get_setting", true, {{"key", FieldType::String, false}}, RunMode::Task},
        {"get_smart_available_devices", true, {}, RunMode::Task},
        {"get_smart_user_override_status", true, {}, RunMode::Task},
        {"get_user_profile", true, {}, RunMode::Task},
        {"get_user_session", true, {}, RunMode::Task},
        {"hide_help_window", true, {}, RunMode::Task},
        {"hide_recording_status_window", true, {}, RunMode::Task},
        {"hide_settings_window", true, {}, RunMode::Task},
        {"install_update_command", true, {}, RunMode::Task},
        {"is_smart_audio_system_initialized", true, {}, RunMode::Task},
        {"is_smart_auto_selection_active", true, {}, RunMode::Task},
        {"is_user_authenticated", true, {}, RunMode::Task},
        {"manual_update_check_and_install_command", true, {}, RunMode::Task},
        {"perform_system_health_check", true, {}, RunMode::Task},
        {"position_help_window_centered", true, {}, RunMode::Task},
        {"position_recording_status_window_above_overlay", true, {}, RunMode::Task},
        {"position_settings_window_centered", true, {}, RunMode::Task},
        {"position_window_at_bottom", true, {}, RunMode::Task},
        {"refresh_and_validate_device_state", true, {}, RunMode::Task},
        {"restore_window_state", true, {}, RunMode::Task},
        {"save_setting",
         true,
         {{"key", FieldType::String, false}, {"value", FieldType::String, false}},
         RunMode::Task},
        {"save_user_session", true, {{"session", FieldType::Record, false}}, RunMode::Task},
        {"save_window_state", true, {}, RunMode::Task},
        {"set_microphone_selection", true, {{"deviceId", FieldType::String, false}}, RunMode::Task},
        {"set_processing_state", true, {{"processing", FieldType::Bool, false}}, RunMode::Inline},
        {"set_recording_state", true, {{"recording", FieldType::Bool, false}}, RunMode::Inline},
        {"set_recording_status", false, {{"status", FieldType::String, false}}, RunMode::Task},
        {"set_smart_user_override", true, {{"deviceId", FieldType::String, false}}, RunMode::Task},
        {"setup_help_window_focus_listener", true, {}, RunMode::Task},
        {"setup_settings_window_focus_listener", true, {}, RunMode::Task},
        {"show_help_window", true, {}, RunMode::Task},
        {"show_recording_status_window", true, {}, RunMode::Task},
        {"show_settings_window", true, {}, RunMode::Task},
        {"start_uia_monitoring", true, {}, RunMode::Task},
        {"start_wmi_device_monitoring", true, {}, RunMode::Task},
        {"startup_update_check_command", true, {}, RunMode::Task},
        {"stop_wmi_device_monitoring", true, {}, RunMode::Task},
        {"submit_feedback",
         false,
         {{"feedback", FieldType::String, false}, {"email", FieldType::String, true}},
         RunMode::Task},
        {"summarize_text_authenticated",
         true,
         {{"request", FieldType::Record, false}},
         RunMode::Task},
        {"summarize_text_unified", true, {{"request", FieldType::Record, false}}, RunMode::Task},
        {"summarize_text_with_retry_authenticated",
         true,
         {{"request", FieldType::Record, false}},
         RunMode::Task},
        {"test_cyrillic_conversion",
         false,
         {{"testText", FieldType::String, false}},
         RunMode::Task},
        {"toggle_overlay_from_menu", true, {}, RunMode::Task},
        {"transcribe_audio_authenticated",
         true,
         {{"audioData", FieldType::Bytes, false}},
         RunMode::Task},
        {"transcribe_audio_unified",
         true,
         {{"audioData", FieldType::Bytes, false}, {"recordedMs", FieldType::U64, true}},
         RunMode::Task},
        {"transcribe_audio_with_retry_authenticated",
         true,
         {{"audioData", FieldType::Bytes, false}},
         RunMode::Task},
        {"trigger_device_refresh", true, {}, RunMode::Task},
        {"validate_device_state_consistency", true, {}, RunMode::Task},
    };
    return table;
}

// Returns nothing because ASSERT_EQ leaves the function by a plain return, which gtest allows only
// in a void function. Failures are recorded in the running test, so the caller has no result to
// look at.
void expect_registry_matches_command_table(const shell::CommandRegistry& registry) {
    const auto& table = command_table();
    for (const auto& name : registry.names()) {
        // A search from the start for each name is enough for a table of this size, and it needs
        // no sorted order. Names are compared whole and by case.
        const auto row = std::find_if(table.begin(), table.end(),
                                      [&](const CommandSignature& s) { return s.name == name; });
        if (row == table.end()) {
            ADD_FAILURE() << "registered command " << name << " is not one of the page's commands";
            // There is no row to compare with, and reading through the end iterator would be
            // undefined, so this name is done. The walk goes on, and one run reports all such
            // names.
            continue;
        }
        // The name came from this same registry, so the pointer is used below without the null
        // test that a name from outside would need.
        const auto* definition = registry.find(name);
        EXPECT_EQ(definition->takes_app_handle, row->takes_app_handle) << name;
        EXPECT_EQ(definition->mode, row->mode) << name;
        // This must stop the check, not just note a failure, because the loop below indexes the
        // definition's list by the row's length. If auth_signup were defined with three arguments
        // against the four in its row, i = 3 would read past the end. Stopping also leaves the
        // names after this one unchecked.
        ASSERT_EQ(definition->arguments.size(), row->arguments.size()) << name;
        // Arguments are compared by position, so their order counts too: auth_signin defined with
        // password before email would fail on both keys.
        for (std::size_t i = 0; i < row->arguments.size(); ++i) {
            const auto& actual = definition->arguments[i];
            const auto& expected = row->arguments[i];
            // The message gives the index here, since the key itself may be what is wrong; the
            // checks below can name the expected key.
            EXPECT_EQ(actual.key, expected.key) << name << " argument " << i;
            EXPECT_EQ(actual.type, expected.type) << name << " " << expected.key;
            EXPECT_EQ(actual.optional, expected.optional) << name << " " << expected.key;
            if (expected.type == json::FieldType::Record) {
                // A Record argument needs a description of its fields, so the pointer to it must
                // be set. Only its presence is checked, not which record it is: for
                // save_user_session, any description under the key "session" would pass.
                EXPECT_NE(actual.record, nullptr) << name << " " << expected.key;
            }
        }
    }
}

}  // namespace velmora::test_support
