#pragma once

// Owners for the GStreamer objects the converter holds, so every exit path lets go of them.

#include <gst/gst.h>

#include <memory>

namespace velmora::platform::gstreamer {

struct GstObjectUnref {
    void operator()(gpointer object) const { gst_object_unref(object); }
};
struct GstMessageUnref {
    void operator()(GstMessage* message) const { gst_message_unref(message); }
};
struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
// A pipeline is stopped before its last reference goes, which joins its streaming threads and
// drops every buffer still in flight.
struct GstPipelineStop {
    void operator()(GstElement* pipeline) const {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
};

using ElementPtr = std::unique_ptr<GstElement, GstObjectUnref>;
using PipelinePtr = std::unique_ptr<GstElement, GstPipelineStop>;
using BusPtr = std::unique_ptr<GstBus, GstObjectUnref>;
using MessagePtr = std::unique_ptr<GstMessage, GstMessageUnref>;
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using TextPtr = std::unique_ptr<gchar, GFree>;

}  // namespace velmora::platform::gstreamer
