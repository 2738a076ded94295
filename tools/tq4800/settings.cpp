// --set NAME=VALUE: picture properties a client sets on the open channel
// before the stream starts.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/imgcls/imgprop.h"
#include "driver/imgcls/tb140.h"
#include "tools/tq4800/tq4800.h"

namespace tq4800 {

namespace {

// Links a name accepted by --set to the property id it sets.
struct NamedProperty {
    const char* name;
    ULONG id;
};
const NamedProperty kProperties[] = {
    {"Brightness", PROP_BRIGHTNESS}, {"Contrast", PROP_CONTRAST},         {"Hue", PROP_HUE},
    {"Saturation", PROP_SATURATION}, {"WhiteBalance", PROP_WHITEBALANCE}, {"Gamma", PROP_GAMMA},
    {"Sharpness", PROP_SHARPNESS},   {"ExposureFlag", PROP_EXPOSUREFLAG}, {"WhiteBalanceFlag", PROP_WHITEBALANCEFLAG},
    {"Flicker60", PROP_FLICKER60},   {"Pan", PROP_PAN},                    {"Zoom", PROP_ZOOM},
    {"Tilt", PROP_TILT},             {"Matrix", PROP_MATRIX},
};

}  // namespace

// Turns each NAME=VALUE into an (id, value) pair appended to settings in command-line order. The
// first entry with no '=' or an unknown name prints an error and returns false, and the pairs
// added before it stay in settings.
bool ParseSettings(const std::vector<std::string>& sets, std::vector<std::pair<ULONG, LONG>>* settings) {
    for (const std::string& s : sets) {
        size_t eq = s.find('=');
        ULONG id = 0;
        for (const NamedProperty& p : kProperties)
            if (eq != std::string::npos && s.compare(0, eq, p.name) == 0 && std::strlen(p.name) == eq) id = p.id;
        if (id == 0) {
            std::fprintf(stderr, "tq4800: --set takes NAME=VALUE with a property name (Brightness, Contrast, ..., Zoom)\n");
            return false;
        }
        // The value is read in base 10 from just after the '=', so "Brightness=-5" gives
        // (PROP_BRIGHTNESS, -5). Text that is not a number gives 0.
        settings->push_back({id, std::strtol(s.c_str() + eq + 1, nullptr, 10)});
    }
    return true;
}

// Sends each pair in its own control 2 call and prints each status; a failing call does not stop
// the rest.
void ApplySettings(imgcls::ClassDriver& cls, const std::vector<std::pair<ULONG, LONG>>& settings) {
    // The layout is a 40-byte header and 64 bytes of data. The header holds its own size at 0, the
    // data size at 4 and the property id at 8, and the value is the first word of the data at 40.
    std::vector<uint8_t> block(40 + 64, 0);
    auto put = [&](size_t at, uint32_t v) { std::memcpy(&block[at], &v, 4); };
    for (auto [id, value] : settings) {
        // The block is cleared for each pair so that nothing from the previous property carries
        // over.
        std::fill(block.begin(), block.end(), 0);
        put(0, 40);
        put(4, 64);
        put(8, id);
        put(40, static_cast<uint32_t>(value));
        NTSTATUS st = cls.Control(2, block.data());
        std::printf("set property %lu = %ld: 0x%08X\n", static_cast<unsigned long>(id), static_cast<long>(value),
                    static_cast<unsigned>(st));
    }
}

}  // namespace tq4800
