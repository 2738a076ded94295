// The plugin module GStreamer loads from GST_PLUGIN_PATH.
#include <gst/gst.h>

#include "gst/plugin.h"

#define PACKAGE "tq4800"
namespace {
gboolean plugin_init(GstPlugin* plugin) { return tqgst::PluginInit(plugin); }
}  // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, tq4800, tqgst::kPluginDescription, plugin_init, TQ_GST_VERSION,
                  tqgst::kPluginLicense, tqgst::kPluginPackage, tqgst::kPluginOrigin)
