/*
 * Converts between the camera's four FourCCs and the two caps forms that name them: the AVI
 * demuxer's form carries the code as an integer "fourcc" field, and the plugin's own form carries
 * it as a four-letter "format" string. Every lookup is checked against the same four-entry table,
 * so a code outside it gives 0 or an empty string and never a partial match. CompressedCaps builds
 * both forms from that table, each listing all four codes, for the pad templates.
 */
#include "gst/formats.h"

#include <cstring>

namespace tqgst {

namespace {
const uint32_t kAll[] = {kRHC1, kRHC2, kRHS1, kRHS2};
}

GstCaps* CompressedCaps() {
    GstCaps* caps = gst_caps_new_empty();
    GValue list = G_VALUE_INIT, item = G_VALUE_INIT;
    g_value_init(&list, GST_TYPE_LIST);
    g_value_init(&item, G_TYPE_INT);
    // Each append copies the item, so the one GValue is reused for all four entries.
    for (uint32_t f : kAll) {
        g_value_set_int(&item, static_cast<gint>(f));
        gst_value_list_append_value(&list, &item);
    }
    GstStructure* avi = gst_structure_new_empty(kAviUnknownMedia);
    // The structure takes over the list's contents and leaves `list` cleared; that is why `list`
    // can be initialised again below.
    gst_structure_take_value(avi, "fourcc", &list);
    g_value_unset(&item);
    gst_caps_append_structure(caps, avi);

    // The second structure's list holds strings, so the item is unset above and re-initialised
    // with the string type here.
    g_value_init(&list, GST_TYPE_LIST);
    g_value_init(&item, G_TYPE_STRING);
    for (uint32_t f : kAll) {
        g_value_set_string(&item, FourCCText(f).c_str());
        gst_value_list_append_value(&list, &item);
    }
    GstStructure* own = gst_structure_new(kCompressedMedia, "width", GST_TYPE_INT_RANGE, 1, 640, "height",
                                          GST_TYPE_INT_RANGE, 1, 480, "framerate", GST_TYPE_FRACTION_RANGE, 0, 1,
                                          G_MAXINT, 1, nullptr);
    gst_structure_take_value(own, "format", &list);
    g_value_unset(&item);
    gst_caps_append_structure(caps, own);
    return caps;
}

uint32_t FourCCOf(const GstStructure* s) {
    uint32_t f = 0;
    // A structure with neither name, or an AVI form without an integer fourcc, leaves f at 0,
    // which is not in the table, so 0 is returned.
    if (gst_structure_has_name(s, kAviUnknownMedia)) {
        gint v = 0;
        if (gst_structure_get_int(s, "fourcc", &v)) f = static_cast<uint32_t>(v);
    } else if (gst_structure_has_name(s, kCompressedMedia)) {
        f = FourCCFromText(gst_structure_get_string(s, "format"));
    }
    for (uint32_t known : kAll)
        if (f == known) return f;
    return 0;
}

std::string FourCCText(uint32_t fourcc) {
    // Bytes are taken low to high, mirroring FourCC(): kRHC2 yields 'R', 'H', 'C', '2'.
    for (uint32_t known : kAll)
        if (fourcc == known)
            return std::string{static_cast<char>(fourcc), static_cast<char>(fourcc >> 8),
                               static_cast<char>(fourcc >> 16), static_cast<char>(fourcc >> 24)};
    return {};
}

uint32_t FourCCFromText(const char* text) {
    // A null pointer, or any text that is not exactly four characters long, gives 0. For example,
    // "RHC" or "RHC22" gives 0, and "RHC2" gives kRHC2.
    if (!text || std::strlen(text) != 4) return 0;
    const uint32_t f = FourCC(text[0], text[1], text[2], text[3]);
    for (uint32_t known : kAll)
        if (f == known) return f;
    return 0;
}

}  // namespace tqgst
