// The plugin module GStreamer loads from GST_PLUGIN_PATH.
#include <gst/gst.h>

#include "gst/plugin.h"

#define PACKAGE "tq4800"
namespace {
gboolean plugin_init(GstPlugin* plugin) { return tqgst::PluginInit(plugin); }
}  // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, tq4800, "The TQ4800 camera: its recordings and the live camera",
                  plugin_init, TQ_GST_VERSION, "Proprietary", "tq4800", "https://tq4800.invalid/")
