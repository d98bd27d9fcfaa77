#include "platform/linux/gstreamer/gst_pipeline_run.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include <mutex>
#include <optional>

#include "platform/linux/gstreamer/gst_handles.h"

namespace velmora::platform::gstreamer {

namespace {

// What the appsink received, written by the streaming thread, read once the stream ended.
class Collector {
  public:
    // Room for what is expected, so a long recording is not copied and faulted in again each
    // time the buffer grows.
    void expect(std::size_t bytes) { bytes_.reserve(bytes); }

    void add(GstSample* sample) {
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (buffer == nullptr || !gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            return;
        }
        {
            std::lock_guard lock(mutex_);
            bytes_.insert(bytes_.end(), map.data, map.data + map.size);
        }
        gst_buffer_unmap(buffer, &map);
    }

    std::vector<std::uint8_t> take() {
        std::lock_guard lock(mutex_);
        return std::move(bytes_);
    }

  private:
    std::mutex mutex_;
    std::vector<std::uint8_t> bytes_;
};

GstFlowReturn on_new_sample(GstAppSink* sink, gpointer collector) {
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (sample == nullptr) {
        return GST_FLOW_EOS;
    }
    static_cast<Collector*>(collector)->add(sample);
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

std::string error_text(GstMessage* message) {
    GError* raw_error = nullptr;
    gchar* raw_debug = nullptr;
    gst_message_parse_error(message, &raw_error, &raw_debug);
    const ErrorPtr error(raw_error);
    const TextPtr debug(raw_debug);
    const TextPtr source(gst_object_get_path_string(GST_MESSAGE_SRC(message)));
    std::string text = error ? error->message : "unknown error";
    if (source) {
        // The element path names the step that failed ("qtdemux0", "decodebin0/...").
        const std::string path = source.get();
        text += " (" + path.substr(path.find_last_of('/') + 1) + ")";
    }
    return text;
}

}  // namespace

std::expected<void, std::string> ensure_gstreamer() {
    static const std::expected<void, std::string> initialised =
        []() -> std::expected<void, std::string> {
        GError* raw_error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &raw_error)) {
            const ErrorPtr error(raw_error);
            return std::unexpected(std::string("GStreamer cannot start: ") +
                                   (error ? error->message : "unknown error"));
        }
        return {};
    }();
    return initialised;
}

std::expected<std::vector<std::uint8_t>, std::string> run_pipeline(
    std::string_view description, std::span<const std::uint8_t> input,
    std::chrono::steady_clock::time_point deadline) {
    if (auto started = ensure_gstreamer(); !started) {
        return std::unexpected(started.error());
    }
    // Outlives the pipeline, whose streaming threads call into it until the pipeline stops.
    Collector collector;
    GError* raw_error = nullptr;
    GstElement* parsed = gst_parse_launch(std::string(description).c_str(), &raw_error);
    const ErrorPtr parse_error(raw_error);
    if (parsed == nullptr || parse_error) {
        if (parsed != nullptr) {
            gst_object_unref(gst_object_ref_sink(parsed));
        }
        return std::unexpected(std::string("the conversion cannot be set up: ") +
                               (parse_error ? parse_error->message : "unknown error"));
    }
    const PipelinePtr pipeline(GST_ELEMENT(gst_object_ref_sink(parsed)));
    const ElementPtr source(gst_bin_get_by_name(GST_BIN(pipeline.get()), "in"));
    const ElementPtr sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "out"));

    if (sink) {
        // A conversion gives about as many bytes as it took; a decoder more, and grows it.
        collector.expect(input.size() + input.size() / 4);
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = on_new_sample;
        gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks, &collector, nullptr);
        g_object_set(sink.get(), "sync", FALSE, nullptr);
    }
    if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        return std::unexpected(std::string("the conversion cannot start"));
    }
    if (source) {
        if (!input.empty()) {
            // The recording outlives the run (the pipeline stops before this returns), so the
            // buffer borrows it instead of copying it.
            GstBuffer* buffer = gst_buffer_new_wrapped_full(
                GST_MEMORY_FLAG_READONLY,
                const_cast<std::uint8_t*>(input.data()),  // read-only memory, never written
                input.size(), 0, input.size(), nullptr, nullptr);
            gst_app_src_push_buffer(GST_APP_SRC(source.get()), buffer);
        }
        gst_app_src_end_of_stream(GST_APP_SRC(source.get()));
    }

    const BusPtr bus(gst_element_get_bus(pipeline.get()));
    std::optional<std::string> failure;
    while (true) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            failure = "the conversion did not finish in time";
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
        const MessagePtr message(gst_bus_timed_pop_filtered(
            bus.get(), static_cast<GstClockTime>(left.count()),
            static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS)));
        if (!message) {
            continue;  // the deadline check above ends the wait
        }
        if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR) {
            failure = error_text(message.get());
        }
        break;
    }
    // Joins the streaming threads before their output is read.
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    if (failure) {
        return std::unexpected(std::move(*failure));
    }
    return collector.take();
}

}  // namespace velmora::platform::gstreamer
