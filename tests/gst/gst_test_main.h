// What every GStreamer test program's main does: GStreamer starts with the
// system's plugins and this build's elements registered in-process, so the
// elements under test are the ones compiled into the program (sanitizers
// included) and not a module found on a plugin path. Included by one main
// per program.
#pragma once

#include <gtest/gtest.h>

#include <gst/gst.h>

#include <cstdio>
#include <cstdlib>

#include "gst/plugin.h"

// GLib leaks its first quark table on purpose when the table grows (readers
// may still hold it); that table is taken by GLib's constructor, where nothing
// of ours runs. Telling it by that frame needs the full unwinder: GLib has no
// frame pointers.
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace tqgsttest {

inline int RunGstTests(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // A registry of this build's own, away from the user's cache; no plugin
    // path, so no installed copy of this plugin is found beside ours.
    setenv("GST_REGISTRY", TQ_GST_TEST_REGISTRY, 1);
    unsetenv("GST_PLUGIN_PATH");
    unsetenv("GST_PLUGIN_PATH_1_0");
    gst_init(&argc, &argv);
    if (!tqgst::RegisterStatic()) {
        std::fprintf(stderr, "the tq4800 elements could not be registered\n");
        return 1;
    }
    const int rc = RUN_ALL_TESTS();
    gst_deinit();
    return rc;
}

}  // namespace tqgsttest
