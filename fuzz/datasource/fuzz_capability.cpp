// Fuzzes DS_Capability with sequences of capability triplets from an
// application that may send anything.
//
// The input is a series of 8-byte requests, each followed by its container
// bytes: message (byte 0: the five handled ones and GETFIRST by index, or a
// raw value), capability (bytes 1-2: one of the table's identifiers by index
// when byte 1 has its top bit set, else raw), ConType (byte 3: the four kinds
// by index, or raw), container block size (bytes 4-5, little-endian, at most
// 4096; 0xFFFF passes no block), count of the content bytes that follow
// (bytes 6-7). The table starts from its load-time texts for each input, so
// a set can change what the later requests of the same input answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "datasource/capability.h"

namespace {

constexpr TW_UINT16 kMessages[] = {MSG_GET, MSG_GETCURRENT, MSG_GETDEFAULT, MSG_SET, MSG_RESET, MSG_GETFIRST};
constexpr TW_UINT16 kCaps[] = {
    ICAP_XFERMECH, ICAP_PIXELTYPE, ICAP_UNITS, ICAP_BRIGHTNESS, ICAP_CONTRAST, ICAP_HIGHLIGHT, ICAP_SHADOW,
    ICAP_XRESOLUTION, ICAP_YRESOLUTION, ICAP_BITDEPTH, ICAP_XSCALING, ICAP_YSCALING, ICAP_PIXELFLAVOR,
    CAP_AUTOFEED, CAP_FEEDERENABLED, CAP_FEEDERLOADED, CAP_XFERCOUNT, ICAP_COMPRESSION, ICAP_IMAGEFILEFORMAT,
    ICAP_PHYSICALHEIGHT, ICAP_PHYSICALWIDTH, ICAP_PLANARCHUNKY, ICAP_TILES, ICAP_XNATIVERESOLUTION,
    ICAP_YNATIVERESOLUTION, CAP_SUPPORTEDCAPS, CAP_UICONTROLLABLE, CAP_DEVICEONLINE, ICAP_BITORDER, ICAP_GAMMA};
constexpr TW_UINT16 kKinds[] = {TWON_ARRAY, TWON_ENUMERATION, TWON_ONEVALUE, TWON_RANGE};

size_t Width(TW_UINT16 type) {
    if (type == TWTY_INT8 || type == TWTY_UINT8 || (type >= TWTY_STR32 && type <= TWTY_STR255)) return 1;
    if (type == TWTY_INT32 || type == TWTY_UINT32 || type == TWTY_FIX32) return 4;
    if (type == TWTY_FRAME) return 16;
    return 2;
}

// An answered container must describe no more than its block holds.
void CheckAnswer(const TW_CAPABILITY& cap) {
    const size_t size = GlobalSize(cap.hContainer);
    const auto* p = static_cast<const uint8_t*>(GlobalLock(cap.hContainer));
    if (!p) std::abort();
    TW_UINT16 type;
    uint32_t count = 0;
    std::memcpy(&type, p, 2);
    size_t need = 0;
    switch (cap.ConType) {
        case TWON_ONEVALUE: need = sizeof(TW_ONEVALUE); break;
        case TWON_RANGE: need = sizeof(TW_RANGE); break;
        case TWON_ENUMERATION:
            if (size < offsetof(TW_ENUMERATION, ItemList)) std::abort();
            std::memcpy(&count, p + offsetof(TW_ENUMERATION, NumItems), 4);
            if (count > 10) std::abort();
            need = offsetof(TW_ENUMERATION, ItemList) + size_t{count} * Width(type);
            break;
        case TWON_ARRAY:
            if (size < offsetof(TW_ARRAY, ItemList)) std::abort();
            std::memcpy(&count, p + offsetof(TW_ARRAY, NumItems), 4);
            need = offsetof(TW_ARRAY, ItemList) + size_t{count} * Width(type);
            break;
        default: std::abort();
    }
    GlobalUnlock(cap.hContainer);
    if (need > size) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DS_CapRestoreTable();
    const size_t liveBefore = win32sim::LiveGlobalBlocks();
    while (size >= 8) {
        const uint8_t m = data[0];
        const TW_UINT16 msg = m < 0xC0 ? kMessages[m % std::size(kMessages)] : static_cast<TW_UINT16>(m - 0xC0);
        TW_UINT16 id = static_cast<TW_UINT16>(data[1] | data[2] << 8);
        if (data[1] & 0x80) id = kCaps[data[2] % std::size(kCaps)];
        const TW_UINT16 conType = data[3] < 0xF0 ? kKinds[data[3] % 4] : static_cast<TW_UINT16>(data[3] - 0xF0);
        const size_t blockSize = static_cast<size_t>(data[4] | data[5] << 8);
        size_t content = static_cast<size_t>(data[6] | data[7] << 8);
        data += 8, size -= 8;
        if (content > size) content = size;

        HGLOBAL block = nullptr;
        if (blockSize != 0xFFFF) {
            block = GlobalAlloc(GMEM_MOVEABLE, blockSize % 4097);
            if (!block) std::abort();
            auto* p = static_cast<uint8_t*>(GlobalLock(block));
            const size_t n = content < blockSize % 4097 ? content : blockSize % 4097;
            if (n) std::memcpy(p, data, n);
            // Bytes past the content are the application's garbage, not zeros.
            if (blockSize % 4097 > n) std::memset(p + n, 0xA5, blockSize % 4097 - n);
            GlobalUnlock(block);
        }
        data += content, size -= content;

        TW_CAPABILITY cap{id, conType, block};
        TW_UINT16 cc = 0xBEEF;
        const TW_UINT16 rc = DS_Capability(msg, &cap, &cc, nullptr);
        if (rc != TWRC_SUCCESS && rc != TWRC_FAILURE) std::abort();
        // Every handled message stores its code, and success goes with TWCC_SUCCESS.
        if (cc == 0xBEEF) std::abort();
        if ((rc == TWRC_SUCCESS) != (cc == TWCC_SUCCESS)) std::abort();
        if (rc == TWRC_FAILURE && cap.hContainer != block) std::abort();
        if (cap.hContainer != block && cap.hContainer) {
            CheckAnswer(cap);
            GlobalFree(cap.hContainer);
            // A set that moved the answer has freed the application's block.
            if (msg != MSG_SET && block) GlobalFree(block);
        } else if (block) {
            if (msg == MSG_SET && rc == TWRC_SUCCESS) CheckAnswer(cap);
            GlobalFree(block);
        }
    }
    if (win32sim::LiveGlobalBlocks() != liveBefore) std::abort();
    return 0;
}
