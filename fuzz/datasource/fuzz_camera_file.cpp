// Fuzzes the data source's camera file reader with arbitrary files: whatever
// it returns must be the header, colour table and pixel area its own header
// describes, and no larger than the file could fill.
#include <cstddef>
#include <cstdint>

#include "datasource/twain_source.h"
#include "dib/dib.h"
#include "fuzz/datasource/fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::filesystem::path root = FuzzMachineRoot();
    FuzzWriteFile(root / "camera.bmp", data, size);
    HGLOBAL h = DS_ReadCameraFile("C:\\camera.bmp");
    if (!h) return 0;
    const size_t got = GlobalSize(h);
    const auto* dib = static_cast<const uint8_t*>(GlobalLock(h));
    if (got < 40 || DibRd32(dib) != 40) __builtin_trap();
    const uint64_t colours = DibRd32(dib + bih::biClrUsed);
    const uint64_t pixels = DibRd32(dib + bih::biSizeImage);
    if (got != 40 + colours * 4 + pixels) __builtin_trap();
    if (pixels > size || colours * 3 > size) __builtin_trap();
    GlobalUnlock(h);
    GlobalFree(h);
    return 0;
}
