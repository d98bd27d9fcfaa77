/*
 * Makes sure the three sections of a summary are in Latin script, logging each stage with the
 * contents masked. Each section is searched for Cyrillic and rewritten in place only when some is
 * found, and the rewritten ones are remembered for a closing report. The summary is returned in
 * either case; there is no error result.
 */
#include <fmt/format.h>

#include <array>
#include <vector>

#include "api/cyrillic_latin.h"
#include "common/log_masking.h"
#include "common/logging.h"

namespace velmora::api {

namespace {

struct Conversion {
    std::string_view label;
    std::string before;
    std::string after;
};

}  // namespace

SummarizationResponse validate_summary_script(SummarizationResponse summary) {
    const auto log = logging::logger("velmora_lib::api");
    // The pointers lead into the by-value parameter, so rewriting through them changes the very
    // summary that is returned.
    const std::array<std::pair<std::string_view, std::string*>, 3> sections = {{
        {"anamneza", &summary.anamneza},
        {"klinicki_nalaz", &summary.klinicki_nalaz},
        {"predlog_terapije", &summary.predlog_terapije},
    }};
    // Reads through the pointers at the time of the call, so the first call shows the original
    // sections and the second the converted ones.
    const auto log_sections = [&] {
        for (const auto& [label, text] : sections) {
            log->info("   {}: {}", label, logging::masked(*text));
        }
    };

    log->info("🔍 STARTING CYRILLIC-TO-LATIN VALIDATION AND CONVERSION");
    log->info("📋 Original summary content:");
    log_sections();

    std::vector<Conversion> conversions;
    for (const auto& [label, text] : sections) {
        log->info("🔍 Checking field '{}': {}", label, logging::masked(*text));
        const auto found = cyrillic_characters(*text);
        if (found.empty()) {
            log->info("✅ No Cyrillic in field '{}'", label);
            continue;
        }
        // Only the number of characters found is handed to the log, not the characters.
        log->info("⚠️ CYRILLIC DETECTED in '{}': characters {}", label,
                  logging::masked_length(found.size()));
        std::string converted = cyrillic_to_latin(*text);
        log->info("🔄 Converting {} → {}", logging::masked(*text), logging::masked(converted));
        // Copies the old text before the next line overwrites the section; otherwise both sides of
        // the report would show the converted text.
        Conversion conversion{label, *text, std::move(converted)};
        *text = conversion.after;
        conversions.push_back(std::move(conversion));
    }

    if (conversions.empty()) {
        log->info("✅ No Cyrillic characters detected - text already in Latin script");
    } else {
        log->warn("🔄 CYRILLIC CHARACTERS DETECTED - Converting to Latin script");
        for (const auto& conversion : conversions) {
            log->info("📝 Converted {}: {} → {}", conversion.label,
                      logging::masked(conversion.before), logging::masked(conversion.after));
        }
        log->info("✅ Cyrillic-to-Latin conversion completed successfully");
    }

    log->info("📋 Final summary content after conversion:");
    log_sections();
    return summary;
}

}  // namespace velmora::api
