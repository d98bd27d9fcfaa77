/*
 * Runs the real GStreamer conversion on recordings synthesised on the spot and checks the outcome
 * by decoding it again. recording() builds an input with run_pipeline, the converter or
 * transcribe_unified turns it into WebM, and opus_webm_seconds and opus_packets read the result
 * back. The plain tests call the converter or run_pipeline directly; those on ConvertedUploadTest
 * go through the upload and inspect the body a fake backend received. The elements named in the
 * pipeline strings have to be installed, or the helpers themselves report failures.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "api/dictation_service.h"
#include "common/log_capture.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_shell.h"
#include "opus_webm_decoding.h"
#include "platform/linux/gstreamer/gst_pipeline_run.h"
#include "platform/linux/gstreamer/gstreamer_recording_converter.h"

namespace velmora::platform::gstreamer {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Bytes = std::vector<std::uint8_t>;

constexpr double kSeconds = 3.0;
// Seconds either way: a converted recording passes when it decodes to between 2.8 and 3.2 seconds.
constexpr double kTolerance = 0.2;
const std::string kRefusal = "Audio data is not a recording that can be converted to WebM: ";

// The deadline is taken at the moment of the call, so each pipeline gets its own 30 seconds.
std::chrono::steady_clock::time_point soon() {
    return std::chrono::steady_clock::now() + std::chrono::seconds(30);
}

// kSeconds of a tone at 48 kHz in 20 ms buffers, through `encode` (an encoder and a muxer).
Bytes recording(const std::string& encode) {
    // 960 samples at 48000 per second last 20 ms, so 50 buffers make a second and kSeconds gives
    // num-buffers=150. The source ends by itself after them, and with no appsrc in the pipeline
    // the input stays empty.
    auto made =
        run_pipeline(fmt::format("audiotestsrc num-buffers={} samplesperbuffer=960 ! "
                                 "audio/x-raw,rate=48000,channels=1 ! {} ! appsink name=out",
                                 static_cast<int>(kSeconds * 50), encode),
                     {}, soon());
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failure is recorded and
    // the caller goes on with empty bytes. The message, and with it error(), is evaluated only
    // when the check fails.
    EXPECT_TRUE(made) << encode << ": " << made.error();
    return made.value_or(Bytes{});
}

// The Opus packets a container holds, one after another, as its demuxer gives them.
Bytes opus_packets(const Bytes& file, const std::string& demuxer) {
    // Only the packets' payload is kept, without container headers or timestamps, so files from
    // different muxers can be compared byte for byte.
    auto packets = run_pipeline(
        fmt::format("appsrc name=in ! {} ! opusparse ! appsink name=out", demuxer), file, soon());
    EXPECT_TRUE(packets) << demuxer << ": " << packets.error();
    return packets.value_or(Bytes{});
}

TEST(GstreamerConversion, OpusInMp4IsCarriedOverIntoWebmWithoutEncodingAgain) {
    const auto converter = make_gstreamer_recording_converter();
    const struct {
        const char* name;
        std::string muxer;
    } cases[] = {
        // The page's recorder writes fragments as it goes.
        {"fragmented", "mp4mux fragment-duration=500"},
        {"index first", "mp4mux faststart=true"},
    };
    for (const auto& c : cases) {
        const auto mp4 = recording("opusenc ! " + c.muxer);
        // Makes sure the synthesised file really is what to_webm is told it is in the next step.
        ASSERT_EQ(api::detect_recording_container(mp4), api::RecordingContainer::Mp4) << c.name;
        const auto webm = converter->to_webm(mp4, api::RecordingContainer::Mp4);
        ASSERT_TRUE(webm) << c.name << ": " << webm.error();
        EXPECT_EQ(api::detect_recording_container(*webm), api::RecordingContainer::WebM) << c.name;
        const auto seconds = test_support::opus_webm_seconds(*webm);
        ASSERT_TRUE(seconds) << c.name << ": " << seconds.error();
        EXPECT_NEAR(*seconds, kSeconds, kTolerance) << c.name;
        // The very packets the recorder encoded: nothing was decoded and encoded again.
        const auto before = opus_packets(mp4, "qtdemux");
        // Two extractions that both gave nothing would compare equal, so the comparison below
        // means something only when there are packets.
        EXPECT_FALSE(before.empty()) << c.name;
        EXPECT_TRUE(before == opus_packets(*webm, "matroskademux")) << c.name;
    }
}

TEST(GstreamerConversion, OtherCodecsAreEncodedAgainAsOpus) {
    const auto converter = make_gstreamer_recording_converter();
    const struct {
        const char* name;
        std::string encode;
        // What detection must say and what to_webm is then told; WAV is detected as Unknown and
        // still has to be converted.
        api::RecordingContainer container;
    } cases[] = {
        {"AAC in MP4", "voaacenc ! mp4mux fragment-duration=500", api::RecordingContainer::Mp4},
        {"AAC in MP4, index first", "voaacenc ! mp4mux faststart=true",
         api::RecordingContainer::Mp4},
        {"WAV", "wavenc", api::RecordingContainer::Unknown},
    };
    for (const auto& c : cases) {
        const auto input = recording(c.encode);
        ASSERT_EQ(api::detect_recording_container(input), c.container) << c.name;
        const auto webm = converter->to_webm(input, c.container);
        ASSERT_TRUE(webm) << c.name << ": " << webm.error();
        EXPECT_EQ(api::detect_recording_container(*webm), api::RecordingContainer::WebM) << c.name;
        const auto seconds = test_support::opus_webm_seconds(*webm);
        ASSERT_TRUE(seconds) << c.name << ": " << seconds.error();
        EXPECT_NEAR(*seconds, kSeconds, kTolerance) << c.name;
    }
}

TEST(GstreamerConversion, RecordingsGstreamerCannotReadAreRefusedWithItsReason) {
    const auto converter = make_gstreamer_recording_converter();
    // The fixed seed gives the same noise on each run, so the detection result asserted for it
    // below cannot vary.
    std::mt19937 random(5);
    Bytes noise(4096);
    std::generate(noise.begin(), noise.end(), [&] { return static_cast<std::uint8_t>(random()); });
    const auto mp4 = recording("opusenc ! mp4mux faststart=true");
    // The slices below take the first 40 and the first 24 bytes, which would run past the end of a
    // shorter file.
    ASSERT_GT(mp4.size(), 40u);
    const Bytes cut_mp4(mp4.begin(), mp4.begin() + 40);
    // The same ftyp box, then noise where the rest of the file would be.
    Bytes ftyp_then_noise(24 + noise.size());
    std::copy_n(mp4.begin(), 24, ftyp_then_noise.begin());
    std::copy(noise.begin(), noise.end(), ftyp_then_noise.begin() + 24);
    const struct {
        const char* name;
        Bytes audio;
        api::RecordingContainer container;
    } cases[] = {
        {"noise", noise, api::RecordingContainer::Unknown},
        {"MP4 cut after its first boxes", cut_mp4, api::RecordingContainer::Mp4},
        {"ftyp box then noise", ftyp_then_noise, api::RecordingContainer::Mp4},
    };
    for (const auto& c : cases) {
        // Both damaged MP4s must still be detected as MP4 from their start, so that the refusal
        // comes from the conversion and not from detection.
        ASSERT_EQ(api::detect_recording_container(c.audio), c.container) << c.name;
        const auto webm = converter->to_webm(c.audio, c.container);
        ASSERT_FALSE(webm) << c.name;
        EXPECT_FALSE(webm.error().empty()) << c.name;
    }
}

TEST(GstreamerConversion, APipelineThatNeverEndsIsStoppedAtItsDeadline) {
    // A live source without num-buffers never reaches the end of its stream, so only the 300 ms
    // deadline can end this run.
    const auto endless =
        run_pipeline("audiotestsrc is-live=true ! fakesink", {},
                     std::chrono::steady_clock::now() + std::chrono::milliseconds(300));
    ASSERT_FALSE(endless);
    EXPECT_EQ(endless.error(), "the conversion did not finish in time");

    // The converter's own limit bounds both of its attempts together.
    const auto mp4 = recording("voaacenc ! mp4mux faststart=true");
    // With a limit of zero the time is already used up when the conversion starts. The input is
    // AAC, which cannot be carried over as Opus, and the error must be the same one run_pipeline
    // gives.
    const auto hurried =
        make_gstreamer_recording_converter({.time_limit = std::chrono::milliseconds(0)});
    const auto webm = hurried->to_webm(mp4, api::RecordingContainer::Mp4);
    ASSERT_FALSE(webm);
    EXPECT_EQ(webm.error(), "the conversion did not finish in time");
}

TEST(GstreamerConversion, PipelinesThatCannotBeBuiltAreErrors) {
    const auto missing =
        run_pipeline("appsrc name=in ! no_such_element ! appsink name=out", Bytes{1, 2, 3}, soon());
    ASSERT_FALSE(missing);
    // The fixed start tells a pipeline that could not be built from one that ran and failed; the
    // element's name must follow so the log shows what is absent.
    EXPECT_THAT(missing.error(), StartsWith("the conversion cannot be set up: "));
    EXPECT_THAT(missing.error(), HasSubstr("no_such_element"));
}

TEST(GstreamerConversion, CommandThreadsConvertAtTheSameTime) {
    // One converter is shared by all the threads below, so to_webm has to bear concurrent calls on
    // the same object.
    const auto converter = make_gstreamer_recording_converter();
    const Bytes inputs[] = {recording("opusenc ! mp4mux fragment-duration=500"),
                            recording("voaacenc ! mp4mux fragment-duration=500")};
    constexpr int kThreads = 6;
    // Sized before any thread starts: each thread writes only its own element and the vector never
    // reallocates, so no lock is needed.
    std::vector<std::expected<Bytes, std::string>> results(kThreads);
    {
        // The jthreads join when this block ends, so the results are complete before the loop
        // after it reads them.
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i) {
            // The index is captured by value because the loop changes it while threads run; even
            // indices convert Opus, odd ones AAC.
            threads.emplace_back([&, i] {
                results[static_cast<std::size_t>(i)] =
                    converter->to_webm(inputs[i % 2], api::RecordingContainer::Mp4);
            });
        }
    }
    for (int i = 0; i < kThreads; ++i) {
        const auto& webm = results[static_cast<std::size_t>(i)];
        ASSERT_TRUE(webm) << i << ": " << webm.error();
        const auto seconds = test_support::opus_webm_seconds(*webm);
        ASSERT_TRUE(seconds) << i << ": " << seconds.error();
        EXPECT_NEAR(*seconds, kSeconds, kTolerance) << i;
    }
}

// The whole upload path with the real conversion, against a backend that counts requests.
class ConvertedUploadTest : public ::testing::Test {
  protected:
    // Hands out a fixed token whatever the shell holds, so the uploads run as a signed-in user.
    class SignedIn final : public api::SessionSource {
      public:
        std::expected<std::optional<std::string>, std::string> access_token(
            shell::Shell&) override {
            return std::optional<std::string>("t0k");
        }
    };

    ConvertedUploadTest() {
        backend.reply_json("/api/transcribe", 200, R"({"text":"ok"})");
        services.access.sessions = std::make_shared<SignedIn>();
        // Asks the backend for its address at each call, through this fixture, which therefore has
        // to outlive the services.
        services.access.base_url = [this] { return backend.url(); };
        services.lock = &lock;
        services.converter = make_gstreamer_recording_converter();
    }

    // The audio part of the last of the `count` uploads the backend received.
    Bytes uploaded_audio(std::size_t count = 1) {
        // Requests pile up over a test, so count is the total so far: a second upload in the same
        // test asks for 2.
        const auto requests = backend.requests("/api/transcribe");
        EXPECT_EQ(requests.size(), count);
        if (requests.empty()) {
            return {};
        }
        const auto& body = requests.back().body;
        // Matching the whole header also checks the file name and content type that the upload
        // declares.
        const std::string header =
            "name=\"audio\"; filename=\"audio.webm\"\r\nContent-Type: audio/webm\r\n\r\n";
        const auto start = body.find(header);
        EXPECT_NE(start, std::string::npos);
        const auto begin = start + header.size();
        // Searched from the back, because the audio may itself contain these four bytes; this
        // takes the audio to be the body's last part.
        const auto end = body.rfind("\r\n--");
        return Bytes(body.begin() + static_cast<std::ptrdiff_t>(begin),
                     body.begin() + static_cast<std::ptrdiff_t>(end));
    }

    // Members are destroyed in reverse order, so services goes first, before the lock and the
    // backend it refers to.
    fakes::FakeBackend backend;
    fakes::FakeShell app;
    api::TranscriptionLock lock;
    api::DictationServices services;
};

TEST_F(ConvertedUploadTest, WebmIsUploadedByteForByte) {
    const auto webm = recording("opusenc ! webmmux");
    ASSERT_TRUE(api::transcribe_unified(services, app, webm));
    EXPECT_TRUE(uploaded_audio() == webm);
}

TEST_F(ConvertedUploadTest, Mp4IsUploadedAsWebmOpus) {
    const auto mp4 = recording("opusenc ! mp4mux fragment-duration=500");
    // Only the bytes are passed, so the upload has to recognise the MP4 from its content.
    const auto result = api::transcribe_unified(services, app, mp4);
    ASSERT_TRUE(result) << result.error();
    const auto audio = uploaded_audio();
    EXPECT_EQ(api::detect_recording_container(audio), api::RecordingContainer::WebM);
    const auto seconds = test_support::opus_webm_seconds(audio);
    ASSERT_TRUE(seconds) << seconds.error();
    EXPECT_NEAR(*seconds, kSeconds, kTolerance);
}

// `mp4` ending `missing` bytes into its last media data box, as the page's recorder now and then
// hands over a long recording; whatever followed that box is gone too.
Bytes with_last_media_data_cut(const Bytes& mp4, std::size_t missing) {
    // Walks the top-level boxes, each starting with a 4-byte big-endian size that includes the
    // header, then a 4-byte type. Sizes bytes 00 00 05 DC, for example, mean 1500, and the next
    // box starts 1500 bytes further on.
    std::size_t at = 0;
    std::size_t last_mdat_end = 0;
    while (at + 8 <= mp4.size()) {
        // The bytes are widened before shifting, since a byte promoted to int could overflow when
        // shifted by 24.
        const std::size_t size = (std::size_t{mp4[at]} << 24) | (std::size_t{mp4[at + 1]} << 16) |
                                 (std::size_t{mp4[at + 2]} << 8) | mp4[at + 3];
        // A size below 8 does not even cover the header, and a size of 0 would keep the walk on
        // the same box forever.
        if (size < 8) {
            break;
        }
        if (std::equal(mp4.begin() + static_cast<std::ptrdiff_t>(at + 4),
                       mp4.begin() + static_cast<std::ptrdiff_t>(at + 8), "mdat")) {
            // Overwritten at each media data box, so the last one found remains.
            last_mdat_end = at + size;
        }
        at += size;
    }
    // The subtraction below is unsigned, so the offset has to exceed the bytes taken away; a file
    // with no such box leaves 0 and fails here.
    EXPECT_GT(last_mdat_end, missing);
    return Bytes(mp4.begin(), mp4.begin() + static_cast<std::ptrdiff_t>(last_mdat_end - missing));
}

// A last fragment cut short is carried over up to the cut, never encoded again, and the cut
// is told in the log with what it took; a whole one is not.
TEST_F(ConvertedUploadTest, Mp4WithItsLastFragmentCutIsCarriedOverUpToTheCutAndTheCutLogged) {
    const auto mp4 = recording("opusenc ! mp4mux fragment-duration=500");
    constexpr std::string_view kCutTold = "The recording's last fragment is cut off";
    std::vector<double> seconds;
    // The round with 0 missing is the control: its media data is whole, and its length is what the
    // cut round is measured against.
    for (const std::size_t missing : {std::size_t{0}, std::size_t{1443}}) {
        SCOPED_TRACE(missing);
        logging::LogCapture logs;
        const auto result =
            api::transcribe_unified(services, app, with_last_media_data_cut(mp4, missing));
        ASSERT_TRUE(result) << result.error();
        // One length is stored per finished round, so this expects 1 request in the first round
        // and 2 in the second.
        const auto played = test_support::opus_webm_seconds(uploaded_audio(seconds.size() + 1));
        ASSERT_TRUE(played) << played.error();
        seconds.push_back(*played);
        EXPECT_TRUE(logs.contains("Opus in MP4 carried over into WebM"));
        EXPECT_FALSE(logs.contains("encoding it again"));
        EXPECT_EQ(logs.contains(kCutTold), missing > 0);
        if (missing > 0) {
            EXPECT_TRUE(logs.contains(": 1443 bytes of its media data are missing"));
        }
    }
    EXPECT_NEAR(seconds[0], kSeconds, kTolerance);
    // At least one 20 ms packet lost, at most the 500 ms fragment.
    EXPECT_LT(seconds[1], seconds[0] - 0.015);
    EXPECT_GT(seconds[1], seconds[0] - 0.5);
}

TEST_F(ConvertedUploadTest, GarbageIsRefusedWithNothingSent) {
    const Bytes garbage(2048, 0x5A);
    const auto result = api::transcribe_unified(services, app, garbage);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), StartsWith(kRefusal));
    // Something has to follow the fixed prefix, namely the reason for the refusal.
    EXPECT_GT(result.error().size(), kRefusal.size());
    // Counts requests to any path, so the refusal must come before anything is sent.
    EXPECT_EQ(backend.request_count(), 0u);
}

}  // namespace
}  // namespace velmora::platform::gstreamer
