#include "platform/linux/gstreamer/gstreamer_recording_converter.h"

#include <thread>

#include "common/logging.h"
#include "platform/linux/gstreamer/gst_pipeline_run.h"
#include "recording_format/mp4_to_webm.h"
#include "recording_format/webm_opus_writer.h"

namespace velmora::platform::gstreamer {

namespace {

constexpr const char* kTranscode =
    "appsrc name=in ! decodebin ! audioconvert ! audioresample ! opusenc ! webmmux ! "
    "appsink name=out";

class GstreamerRecordingConverter final : public api::RecordingConverter {
  public:
    // GStreamer's first start in a user account builds its plugin registry, seconds of work
    // that would otherwise delay the first dictation; it starts here, while the program does.
    // Nothing waits for it: a quit during those seconds must not (it holds nothing of ours, and
    // a conversion waits for it anyway through the one start).
    explicit GstreamerRecordingConverter(ConverterSettings settings) : settings_(settings) {
        std::thread([] { (void)ensure_gstreamer(); }).detach();
    }

    std::expected<std::vector<std::uint8_t>, std::string> to_webm(
        std::span<const std::uint8_t> audio, api::RecordingContainer container) override {
        const auto deadline = std::chrono::steady_clock::now() + settings_.time_limit;
        const auto log = logging::logger("velmora_lib::api::recording_converter");
        if (container == api::RecordingContainer::Mp4) {
            // Most MP4 recordings carry Opus already: their packets are copied into WebM by our
            // own reader and writer, in a fraction of the time GStreamer's demuxer and muxer
            // take. Another codec, or a layout our reader does not know, is left to GStreamer.
            const auto track = recording_format::read_mp4_opus(audio);
            if (track) {
                auto webm = recording_format::write_webm_opus(*track, audio);
                log->info("Opus in MP4 carried over into WebM ({} bytes)", webm.size());
                // Encoding it again could not bring back what the recorder never handed over;
                // the cut is told, never passed over.
                if (track->cut_bytes > 0) {
                    log->warn(
                        "⚠️ The recording's last fragment is cut off: {} bytes of its media "
                        "data are missing, {:.2f} s of audio at its end",
                        track->cut_bytes,
                        static_cast<double>(track->cut_duration) / track->timescale);
                }
                return webm;
            }
            if (track.error().fault == recording_format::Mp4Fault::NotOpus) {
                log->info("MP4 recording is not Opus ({}); encoding it again", track.error().text);
            } else {
                log->info("MP4 recording cannot be carried over ({}); encoding it again",
                          track.error().text);
            }
        }
        auto transcoded = run_pipeline(kTranscode, audio, deadline);
        if (transcoded) {
            log->info("Recording encoded again as WebM/Opus ({} bytes)", transcoded->size());
        }
        return transcoded;
    }

    std::optional<double> playing_seconds(std::span<const std::uint8_t> audio,
                                          api::RecordingContainer container) override {
        if (container != api::RecordingContainer::Mp4) {
            return std::nullopt;
        }
        const auto seconds = recording_format::opus_mp4_seconds(audio);
        return seconds ? std::optional<double>(*seconds) : std::nullopt;
    }

  private:
    ConverterSettings settings_;
};

}  // namespace

std::shared_ptr<api::RecordingConverter> make_gstreamer_recording_converter(
    ConverterSettings settings) {
    return std::make_shared<GstreamerRecordingConverter>(settings);
}

}  // namespace velmora::platform::gstreamer
