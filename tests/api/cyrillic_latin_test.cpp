/*
 * Checks the conversion of Serbian Cyrillic to Latin on three levels: the letter table, whole
 * texts, and the three sections of a summary. cyrillic_to_latin must change the table's letters,
 * compose letters that arrive with a separate mark, and leave everything else byte for byte.
 * validate_summary_script applies this to a summary and reports through the log, which the tests
 * capture to check both the messages and the absence of the patient's text.
 */
#include "api/cyrillic_latin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/log_capture.h"

namespace velmora::api {
namespace {

using ::testing::ElementsAre;

TEST(CyrillicToLatin, AllSixtyLettersMatchGajsAlphabet) {
    // Written from the Serbian alphabet chart, not from the program's table.
    const std::string cyrillic =
        "абвгдђежзијклљмнњопрстћуфхцчџш"
        "АБВГДЂЕЖЗИЈКЛЉМНЊОПРСТЋУФХЦЧЏШ";
    // One literal for each letter, in the order above. The split matters: in "\xC4\x91" followed
    // directly by e, the e would be read as a further hex digit of the escape.
    const std::string expected =
        "a"
        "b"
        "v"
        "g"
        "d"
        "\xC4\x91"
        "e"
        "\xC5\xBE"
        "z"
        "i"
        "j"
        "k"
        "l"
        "lj"
        "m"
        "n"
        "nj"
        "o"
        "p"
        "r"
        "s"
        "t"
        "\xC4\x87"
        "u"
        "f"
        "h"
        "c"
        "\xC4\x8D"
        "d\xC5\xBE"
        "\xC5\xA1"
        "A"
        "B"
        "V"
        "G"
        "D"
        "\xC4\x90"
        "E"
        "\xC5\xBD"
        "Z"
        "I"
        "J"
        "K"
        "L"
        "Lj"
        "M"
        "N"
        "Nj"
        "O"
        "P"
        "R"
        "S"
        "T"
        "\xC4\x86"
        "U"
        "F"
        "H"
        "C"
        "\xC4\x8C"
        "D\xC5\xBE"
        "\xC5\xA0";
    EXPECT_EQ(cyrillic_to_latin(cyrillic), expected);
    // 30 small and 30 capital letters; a letter added to the table without a place in this test
    // fails here.
    EXPECT_EQ(CYRILLIC_LATIN_TABLE.size(), 60u);
}

// A capital letter that becomes two Latin ones has only its first in upper case, whatever follows
// it: ЉУБАВ gives LjUBAV, not LJUBAV.
TEST(CyrillicToLatin, WordsAndMixedText) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"ЉУБАВ", "LjUBAV"},
        {"ЏЕП", "DžEP"},
        {"Џеп", "Džep"},
        {"Љиљана", "Ljiljana"},
        {"Њива", "Njiva"},
        {"Здраво свете", "Zdravo svete"},
        {"Pacijent има 38", "Pacijent ima 38"},
        {"Ђорђе Шћепановић жури", "Đorđe Šćepanović žuri"},
        {"", ""},
        {"Already Latin: čćžšđ 🎤 \t\n", "Already Latin: čćžšđ 🎤 \t\n"},
        // Letters of other Cyrillic alphabets are not Serbian and stay, also inside a word.
        {"мяу ы й", "mяu ы й"},
        {"эющьъёіїєґѓќѕЁЎ", "эющьъёіїєґѓќѕЁЎ"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cyrillic_to_latin(c.in), c.out) << c.in;
    }
}

TEST(CyrillicToLatin, DiacriticsArePrecomposedSingleCodePoints) {
    const std::string out = cyrillic_to_latin("жђЖЂџ");
    // Compared as bytes, because composed and decomposed letters look the same on screen. The
    // first four letters give two bytes each, and џ gives a plain d followed by ž.
    EXPECT_EQ(out,
              "\xC5\xBE\xC4\x91\xC5\xBD\xC4\x90"
              "d\xC5\xBE");
    EXPECT_EQ(out.find("\xCC\x8C"), std::string::npos);  // no combining caron
    EXPECT_EQ(out.find("\xC7\x86"), std::string::npos);  // no single "dž" digraph character
}

TEST(CyrillicToLatin, BytesThatAreNotTableLettersPassThrough) {
    // A lone lead byte at the end, a lead byte followed by ASCII, and U+0460 (D1 A0).
    const std::string odd = std::string("a\xD0") +
                            "\xD0"
                            "b"
                            "\xD1\xA0";
    // The bytes are 61 D0 D0 62 D1 A0. D0 and D1 also begin the table's letters, so seeing one of
    // them is not enough: the byte after it has to complete a letter, or the bytes are kept as
    // they are.
    EXPECT_EQ(cyrillic_to_latin(odd), odd);
}

// Two cases together rule out a single simple order. И with a breve (U+0438 U+0306) must give й,
// so it may not first become i, which would compose to ĭ. С with a caron (U+0441 U+030C) has no
// composed Cyrillic form, so it has to become s before the mark can join it as š.
TEST(CyrillicToLatin, LettersWrittenDecomposedLandComposed) {
    const struct {
        const char* name;
        const char* in;
        const char* out;
    } cases[] = {
        {"Latin with combining carons",
         "Pacijent z\u030Cali na bol c\u030Cetiri dana, s\u030Cuplja",
         "Pacijent \u017Eali na bol \u010Detiri dana, \u0161uplja"},
        {"Latin with acute and caron, capitals", "C\u0301 c\u0301 Z\u030C S\u030C C\u030C",
         "\u0106 \u0107 \u017D \u0160 \u010C"},
        {"Cyrillic letters beside the table", "\u0438\u0306 \u0435\u0308 \u0415\u0300",
         "\u0439 \u0451 \u0400"},
        {"a mark behind a letter that became Latin", "\u0441\u030C\u0442\u0430", "\u0161ta"},
        {"Cyrillic and decomposed Latin in one text",
         "\u041F\u0430\u0446\u0438\u0458\u0435\u043D\u0442 z\u030Cali", "Pacijent \u017Eali"},
        // Marks that compose with nothing stay here; cleaning the text removes them later.
        {"keycap sequence", "1\uFE0F\u20E3", "1\uFE0F\u20E3"},
        {"variation selector after a letter", "\u0436\uFE0F", "\u017E\uFE0F"},
        {"lone combining mark", "\u030C \u0448", "\u030C \u0161"},
        {"a mark with no precomposed letter", "q\u030C", "q\u030C"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cyrillic_to_latin(c.in), c.out) << c.name;
    }
}

TEST(CyrillicCharacters, CollectsTableLettersInOrderWithRepeats) {
    EXPECT_THAT(cyrillic_characters("ћућ"), ElementsAre("ћ", "у", "ћ"));
    // Я is Cyrillic but not in the table, so the result is empty.
    EXPECT_THAT(cyrillic_characters("Pacijent я ima"), ElementsAre());
}

TEST(ValidateSummaryScript, AllLatinIsLeftAloneAndLogsNoWarning) {
    logging::LogCapture capture;
    const SummarizationResponse latin{"Bol u grudima", "Uredan nalaz", "Mirovanje"};
    EXPECT_EQ(validate_summary_script(latin), latin);
    EXPECT_TRUE(capture.has(spdlog::level::info,
                            "✅ No Cyrillic characters detected - text already in Latin script"));
    // The log names the fields in snake case, unlike the camel-case keys of the JSON.
    for (const char* label : {"anamneza", "klinicki_nalaz", "predlog_terapije"}) {
        EXPECT_TRUE(capture.has(spdlog::level::info,
                                std::string("✅ No Cyrillic in field '") + label + "'"));
    }
    for (const auto& line : capture.lines()) {
        EXPECT_NE(line.level, spdlog::level::warn) << line.message;
    }
}

TEST(ValidateSummaryScript, RewritesOnlySectionsWithCyrillicAndLogsNoContents) {
    logging::LogCapture capture;
    const SummarizationResponse mixed{"Bol u grudima", "Uredan nalaz", "Мировање и терапија"};
    const auto checked = validate_summary_script(mixed);
    EXPECT_EQ(checked,
              (SummarizationResponse{"Bol u grudima", "Uredan nalaz", "Mirovanje i terapija"}));
    EXPECT_TRUE(capture.has(spdlog::level::warn,
                            "🔄 CYRILLIC CHARACTERS DETECTED - Converting to Latin script"));
    // "Мировање и терапија" has 8 + 1 + 1 + 1 + 8 = 19 characters. Њ becomes the two letters nj,
    // so the Latin text has 20.
    EXPECT_TRUE(
        capture.has(spdlog::level::info,
                    "📝 Converted predlog_terapije: <redacted, 19 chars> → <redacted, 20 chars>"));
    EXPECT_TRUE(
        capture.has(spdlog::level::info, "✅ Cyrillic-to-Latin conversion completed successfully"));
    int converted_lines = 0;
    for (const auto& line : capture.lines()) {
        EXPECT_EQ(line.target, "velmora_lib::api");
        converted_lines += line.message.starts_with("📝 Converted") ? 1 : 0;
    }
    // The two sections that were Latin already must not be reported as converted.
    EXPECT_EQ(converted_lines, 1);
    // Neither the text before the conversion nor the one after it may appear, and this holds for
    // unchanged sections too.
    for (const char* text : {"Bol u grudima", "Uredan", "Мировање", "Mirovanje", "терапија"}) {
        EXPECT_FALSE(capture.contains(text)) << text;
    }
}

}  // namespace
}  // namespace velmora::api
