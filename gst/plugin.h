// The plugin's elements. The module (module.cpp) registers them when
// GStreamer loads it; programs that link the elements directly (the tests)
// register them in-process with RegisterStatic.
#pragma once

#include <gst/gst.h>

namespace tqgst {

// Registers rhcdec, tq4800src and tq4800avimux with the plugin.
gboolean PluginInit(GstPlugin* plugin);
// The same plugin registered from inside the program, once; false when
// registration failed.
bool RegisterStatic();

gboolean RegisterRhcDec(GstPlugin* plugin);
gboolean RegisterTq4800Src(GstPlugin* plugin);
gboolean RegisterTq4800AviMux(GstPlugin* plugin);

inline constexpr char kPluginName[] = "tq4800";
inline constexpr char kPluginDescription[] = "The TQ4800 camera: its recordings and the live camera";
inline constexpr char kPluginLicense[] = "Proprietary";
inline constexpr char kPluginPackage[] = "tq4800";
inline constexpr char kPluginOrigin[] = "https://tq4800.invalid/";

}  // namespace tqgst
