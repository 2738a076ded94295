// Fuzzes DS_ProcessSnapshot with arbitrary raw snapshot files.
//
// Byte 0 belongs to the harness: bits 0-1 pick the system version (file on
// Windows 2000 / 98, "SnapImage" path of older systems), bits 2-3 the
// "Contrast"/"Gamma" values, bit 5 "SnapImage". The rest is the file
// "info.dat" as it stands. Whole pictures (307230 bytes and more) lie beyond
// the usual input lengths; the unit tests develop those.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "datasource/datasource.h"
#include "fuzz/datasource/fuzz_machine.h"
#include "fuzz/kept_heap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Every run takes and frees the picture's blocks again.
    static const bool heapSet = (win32sim::SetGlobalHeap(kept_heap::Take, kept_heap::Give), true);
    (void)heapSet;
    if (size < 1) return 0;
    const std::filesystem::path root = FuzzMachineRoot();
    const uint8_t mode = data[0];
    ++data, --size;

    static const DWORD versions[4][2] = {{5, 0}, {4, 10}, {4, 0}, {6, 1}};
    win32sim::SetVersion(versions[mode & 3][0], versions[mode & 3][1]);
    static const DWORD contrasts[4] = {0, 0, 5000, 0xFFFFFFFFu};
    static const DWORD gammas[4] = {0, 5, 0, 9};
    // The registry keeps its values between runs (the processing only reads
    // them): write one only when it changes.
    static int written = -1;
    const int values = mode & 0x2C;
    if (values != written) {
        DS_WriteProductValue("Contrast", contrasts[(mode >> 2) & 3]);
        DS_WriteProductValue("Gamma", gammas[(mode >> 2) & 3]);
        DS_WriteProductValue("SnapImage", (mode & 0x20) ? 0x80001000u : 0);
        written = values;
    }

    const std::filesystem::path info = root / "WINDOWS" / "system32" / "drivers" / "info.dat";
    FuzzWriteFile(info, data, size);
    DS_ProcessSnapshot(640, 480);
    win32sim::ClearRecords();
    return 0;
}
