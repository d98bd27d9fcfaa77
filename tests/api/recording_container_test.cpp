/*
 * Checks how a recording's container is told from its leading bytes and how `recording_for_upload`
 * uses that to choose what is sent. WebM and empty input come back as a view of the caller's own
 * data, while other input goes through the converter into the caller's `converted` buffer, and the
 * result views that. Whichever buffer is viewed must therefore outlive the result. A missing or
 * failing converter, or one that does not give WebM, yields an error, and a recording that plays
 * for less time than was recorded is still accepted but logged.
 */
#include "api/recording_container.h"

#include <gtest/gtest.h>

#include <string>

#include "common/log_capture.h"
#include "fakes/fake_recording_converter.h"

namespace velmora::api {
namespace {

// A bare literal is measured up to its first zero byte, so callers with zeros in their data pass a
// `std::string` built with an explicit length.
std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(RecordingContainer, DetectedByTheFirstBytesAlone) {
    using enum RecordingContainer;
    // The MP4 literals are split before "ftyp" because a hex escape takes in every hex digit that
    // follows, so "\x20f" would be read as one escape. The type is looked for at offset 4 only:
    // behind a "free" box it sits at offset 12 and does not count. The box may claim more than is
    // present: 0x20 says 32 bytes where 24 are given, and it is still MP4. A claim of 8 bytes
    // leaves no room for a brand and is refused.
    const struct {
        const char* name;
        std::string bytes;
        RecordingContainer expected;
    } cases[] = {
        {"WebM EBML header", std::string("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01", 9), WebM},
        {"EBML magic alone", std::string("\x1A\x45\xDF\xA3", 4), WebM},
        {"EBML magic cut short", std::string("\x1A\x45\xDF", 3), Unknown},
        {"MP4 ftyp box",
         std::string("\0\0\0\x20"
                     "ftypmp42\0\0\0\0mp42isom",
                     24),
         Mp4},
        {"MP4 ftyp box, WebKit's brand",
         std::string("\0\0\0\x18"
                     "ftypiso5\0\0\x02\0",
                     16),
         Mp4},
        {"ftyp header cut before its brand",
         std::string("\0\0\0\x20"
                     "ftyp",
                     8),
         Unknown},
        {"ftyp box that claims to be smaller than its header",
         std::string("\0\0\0\x08"
                     "ftypmp42\0\0\0\0",
                     16),
         Unknown},
        {"ftyp elsewhere than the first box",
         std::string("\0\0\0\x08"
                     "free\0\0\0\x10"
                     "ftypmp42",
                     20),
         Unknown},
        {"Ogg", "OggS\0\x02\0\0\0\0\0\0", Unknown},
        {"RIFF WAVE", "RIFF\x24\0\0\0WAVEfmt ", Unknown},
        {"text", "audio", Unknown},
        {"empty", "", Unknown},
    };
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> data(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(detect_recording_container(data), c.expected) << c.name;
    }
}

TEST(RecordingForUpload, WebmAndEmptyRecordingsAreSentAsTheyCameWithoutConversion) {
    fakes::FakeRecordingConverter converter;
    const auto webm = bytes("\x1A\x45\xDF\xA3 rest of the recording");
    const std::vector<std::uint8_t> empty;
    // Loops over pointers so that `data()` can be compared with the original vectors; looping over
    // values would copy them and change the address.
    for (const auto* audio : {&webm, &empty}) {
        std::vector<std::uint8_t> converted;
        // Empty input is passed through, not refused. Rejecting it is up to the caller, as the
        // dictation service does with "Audio data is empty".
        const auto upload = recording_for_upload(&converter, *audio, converted);
        ASSERT_TRUE(upload) << upload.error();
        // The very same bytes, not a copy of them.
        EXPECT_EQ(upload->data(), audio->data());
        EXPECT_EQ(upload->size(), audio->size());
        EXPECT_TRUE(converted.empty());
    }
    EXPECT_EQ(converter.calls(), 0);
    // No converter is needed for them either.
    std::vector<std::uint8_t> converted;
    EXPECT_TRUE(recording_for_upload(nullptr, webm, converted));
}

// An unrecognised container is not an error in itself: it is handed to the converter marked as
// `Unknown`, and the converter decides whether it can be read.
TEST(RecordingForUpload, OtherRecordingsAreSentAsTheConvertersWebm) {
    const struct {
        const char* name;
        std::vector<std::uint8_t> audio;
        RecordingContainer container;
    } cases[] = {
        {"MP4",
         bytes(std::string("\0\0\0\x18"
                           "ftypiso5\0\0\x02\0moof",
                           20)),
         RecordingContainer::Mp4},
        {"unknown", bytes("OggS..."), RecordingContainer::Unknown},
    };
    for (const auto& c : cases) {
        fakes::FakeRecordingConverter converter;
        std::vector<std::uint8_t> converted;
        const auto upload = recording_for_upload(&converter, c.audio, converted);
        ASSERT_TRUE(upload) << c.name << ": " << upload.error();
        EXPECT_EQ(converter.calls(), 1) << c.name;
        EXPECT_EQ(converter.last_container(), c.container) << c.name;
        // The result points into the caller's buffer, so `converted` must not be changed or
        // destroyed while the upload is in use.
        EXPECT_EQ(upload->data(), converted.data()) << c.name;
        // Asks the fake for the expected bytes with a further call of its own, which is why the
        // call count and the container are checked first.
        EXPECT_EQ(std::vector<std::uint8_t>(upload->begin(), upload->end()),
                  converter.to_webm(c.audio, c.container).value())
            << c.name;
    }
}

TEST(RecordingForUpload, RecordingsThatCannotBeMadeWebmAreRefused) {
    const std::string prefix = "Audio data is not a recording that can be converted to WebM: ";
    const auto mp4 =
        bytes(std::string("\0\0\0\x18"
                          "ftypiso5\0\0\x02\0",
                          16));

    fakes::FakeRecordingConverter failing;
    failing.fail("Could not determine type of stream (typefind)");
    fakes::FakeRecordingConverter not_webm;
    // This converter reports success but returns bytes without the EBML magic. The output is
    // checked as well as the outcome, so such bytes are refused instead of being uploaded.
    not_webm.answer(bytes("still MP4"));
    const struct {
        const char* name;
        RecordingConverter* converter;
        std::string error;
    } cases[] = {
        {"conversion fails", &failing, prefix + "Could not determine type of stream (typefind)"},
        {"converter gives something else", &not_webm,
         prefix + "the converter did not produce WebM"},
        {"no converter", nullptr, prefix + "no converter is available"},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> converted;
        const auto upload = recording_for_upload(c.converter, mp4, converted);
        ASSERT_FALSE(upload) << c.name;
        EXPECT_EQ(upload.error(), c.error) << c.name;
    }
}

// A recording whose end is missing must never pass unnoticed: what the page recorded is held
// against how long the recording plays.
TEST(RecordingForUpload, ARecordingShorterThanTheTimeRecordedIsLogged) {
    using std::chrono::milliseconds;
    const auto mp4 =
        bytes(std::string("\0\0\0\x18"
                          "ftypiso5\0\0\x02\0moof",
                          20));
    // Small gaps are tolerated: 600.0 - 599.7 = 0.3 s and 6.0 - 5.6 = 0.4 s stay at info level,
    // while 600.0 - 599.0 = 1.0 s is a warning. The gap is judged in seconds, not as a share of
    // the length, since 1 s lost from ten minutes already warns. An unknown playing time gives an
    // info line, because there is nothing to compare.
    const struct {
        const char* name;
        std::optional<double> played;
        std::optional<milliseconds> recorded;
        spdlog::level::level_enum level;
        std::string line;
    } cases[] = {
        {"whole", 599.7, milliseconds(600'000), spdlog::level::info,
         "🎛️ Recording plays 599.7 s of the 600.0 s recorded"},
        {"started a moment late", 5.6, milliseconds(6'000), spdlog::level::info,
         "🎛️ Recording plays 5.6 s of the 6.0 s recorded"},
        {"its last fragment lost", 599.0, milliseconds(600'000), spdlog::level::warn,
         "⚠️ Recording plays 599.0 s of the 600.0 s recorded: 1.0 s missing at its end"},
        {"half of it lost", 2.8, milliseconds(6'000), spdlog::level::warn,
         "⚠️ Recording plays 2.8 s of the 6.0 s recorded: 3.2 s missing at its end"},
        {"length not readable", std::nullopt, milliseconds(6'000), spdlog::level::info,
         "🎛️ Recording of 6.0 s recorded; how long it plays is not known"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture per case keeps a line logged by an earlier case from satisfying this one.
        logging::LogCapture logs;
        fakes::FakeRecordingConverter converter;
        converter.plays(c.played);
        std::vector<std::uint8_t> converted;
        // The upload succeeds in each case, even with half the recording lost: the comparison
        // affects the log and does not refuse anything.
        ASSERT_TRUE(recording_for_upload(&converter, mp4, converted, c.recorded));
        EXPECT_TRUE(logs.has(c.level, c.line))
            << (logs.lines().empty() ? "" : logs.lines()[0].message);
    }
    // Without the time recorded, nothing is held against it.
    logging::LogCapture logs;
    fakes::FakeRecordingConverter converter;
    converter.plays(1.0);
    std::vector<std::uint8_t> converted;
    ASSERT_TRUE(recording_for_upload(&converter, mp4, converted));
    // Each form of the line in the table contains "recorded", so its absence shows that no
    // comparison was logged, although the converter does report a playing time.
    EXPECT_FALSE(logs.contains("recorded"));
}

}  // namespace
}  // namespace velmora::api
