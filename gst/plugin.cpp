/*
 * Registers the plugin's three elements, either from the loadable module or, through
 * RegisterStatic, from inside a program.
 */
#include "gst/plugin.h"

#include <mutex>

namespace tqgst {

gboolean PluginInit(GstPlugin* plugin) {
    // Stops at the first element that fails to register; the elements after it are not registered.
    return RegisterRhcDec(plugin) && RegisterTq4800Src(plugin) && RegisterTq4800AviMux(plugin);
}

bool RegisterStatic() {
    static std::once_flag once;
    static bool ok = false;
    // Only the first call registers. Later and concurrent callers get that first result, and a
    // failure is never retried.
    std::call_once(once, [] {
        ok = gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, kPluginName, kPluginDescription,
                                        PluginInit, TQ_GST_VERSION, kPluginLicense, kPluginPackage, kPluginPackage,
                                        kPluginOrigin);
    });
    return ok;
}

}  // namespace tqgst
