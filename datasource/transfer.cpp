// Image information and the native, memory and file transfers of the camera
// file, with their set-up triplets.
#include "datasource/transfer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "datasource/twain_source.h"
#include "dib/dib.h"

namespace {

// A picture the source cannot read: no picture is used, no box is shown.
constexpr TW_UINT16 kNoPictureCondition = TWCC_OPERATIONERROR;

// Local short names for the failure helpers: Fail also shows a message box, while FailQuietly only
// sets the condition.
constexpr auto Fail = DS_Fail;
constexpr auto FailQuietly = DS_FailQuietly;

// Inclusive range test on the session state.
bool InStates(int low, int high) { return g_ds.state >= low && g_ds.state <= high; }

// Tells the camera dialog a transfer is complete; it asks the application to
// close the source.
void TransferDone() {
    // The message is posted, not sent, so the dialog handles it after the transfer triplet has
    // returned.
    if (g_ds.dialog) PostMessageA(g_ds.dialog, WM_COMMAND, kDS_CmdSessionEnd, 0);
}

// MSG_GET, MSG_GETCURRENT and MSG_GETDEFAULT are answered alike.
bool GetMessage(TW_UINT16 msg) { return msg == MSG_GET || msg == MSG_GETCURRENT || msg == MSG_GETDEFAULT; }

// Whole number with a zero fraction; n is cut to 16 bits.
TW_FIX32 Whole(int n) {
    TW_FIX32 f;
    f.Whole = static_cast<TW_INT16>(n);
    f.Frac = 0;
    return f;
}

// Reads exactly `bytes` bytes, false when the file has fewer.
bool ReadAll(HFILE file, void* buffer, UINT bytes) { return _lread(file, buffer, bytes) == bytes; }

}  // namespace

// Always reports zero pending transfers. MSG_RESET goes from state 6 or 7 back to 5. MSG_ENDXFER
// is accepted in any state and leaves the state as it is. A null data pointer is not an error
// here; the count is simply not written.
TW_UINT16 DS_PendingXfers(pTW_IDENTITY, TW_UINT16 msg, TW_MEMREF data) {
    constexpr const char* kPrefix = "General failure in response to DAT_PENDINGXFER.  ";
    auto* pending = static_cast<pTW_PENDINGXFERS>(data);
    switch (msg) {
    case MSG_GET:
        if (!InStates(4, 7)) return Fail(kPrefix, TWCC_SEQERROR);
        break;
    case MSG_RESET:
        if (!InStates(6, 7)) return Fail(kPrefix, TWCC_SEQERROR);
        g_ds.state = 5;
        break;
    case MSG_ENDXFER:
        break;
    default:
        return Fail(kPrefix, TWCC_BADPROTOCOL);
    }
    if (pending) pending->Count = 0;
    return TWRC_SUCCESS;
}

// Answers only MSG_GET in states 4 to 6, with the strip bounds that DS_ImageMemXfer enforces and
// the largest strip as preferred.
TW_UINT16 DS_SetupMemXfer(pTW_IDENTITY, TW_UINT16 msg, TW_MEMREF data) {
    constexpr const char* kPrefix = "General failure in response to DAT_SETUPMEMXFER, not supported.  ";
    if (msg != MSG_GET) return Fail(kPrefix, TWCC_BADPROTOCOL);
    if (!InStates(4, 6)) return Fail(kPrefix, TWCC_SEQERROR);
    if (!data) return FailQuietly(TWCC_BADVALUE);
    auto* setup = static_cast<pTW_SETUPMEMXFER>(data);
    setup->MinBufSize = kDS_MinStrip;
    setup->MaxBufSize = kDS_MaxStrip;
    setup->Preferred = kDS_MaxStrip;
    return TWRC_SUCCESS;
}

// A get message returns the fixed default name and BMP format. MSG_SET stores the destination name
// and makes sure the file exists.
TW_UINT16 DS_SetupFileXfer(pTW_IDENTITY, TW_UINT16 msg, TW_MEMREF data) {
    constexpr const char* kPrefix = "General failure in response to DAT_SETUPFILEXFER, not supported.  ";
    if (!GetMessage(msg) && msg != MSG_SET) return Fail(kPrefix, TWCC_BADPROTOCOL);
    if (!InStates(4, 6)) return Fail(kPrefix, TWCC_SEQERROR);
    if (!data) return FailQuietly(TWCC_BADVALUE);
    auto* setup = static_cast<pTW_SETUPFILEXFER>(data);
    if (GetMessage(msg)) {
        std::memset(setup->FileName, 0, sizeof setup->FileName);
        std::strcpy(setup->FileName, "c:\\twain.bmp");
        setup->Format = TWFF_BMP;
        setup->VRefNum = 0;
        return TWRC_SUCCESS;
    }
    // Bounding the length at one less than the field means an unterminated name is cut there
    // instead of read past the field.
    g_ds.destinationFile.assign(setup->FileName, strnlen(setup->FileName, sizeof setup->FileName - 1));
    OFSTRUCT of{};
    // An existing file is only opened and closed, so its contents survive until the file transfer
    // rewrites it. Only a file that cannot be opened for reading is created.
    HFILE existing = OpenFile(g_ds.destinationFile.c_str(), &of, OF_READ);
    if (existing != HFILE_ERROR) {
        _lclose(existing);
        return TWRC_SUCCESS;
    }
    HFILE created = OpenFile(g_ds.destinationFile.c_str(), &of, OF_CREATE);
    if (created == HFILE_ERROR) return Fail("Unable to create file <<DAT_SETUPFILEXFER>>", TWCC_BADVALUE);
    _lclose(created);
    return TWRC_SUCCESS;
}

// MSG_SET succeeds in states 4 to 6 without reading data. Get messages and MSG_RESET both write
// DG_IMAGE.
TW_UINT16 DS_XferGroup(pTW_IDENTITY, TW_UINT16 msg, TW_MEMREF data) {
    constexpr const char* kPrefix = "General failure in response to DAT_XFERGROUP, not supported.  ";
    if (!GetMessage(msg) && msg != MSG_RESET && msg != MSG_SET) return Fail(kPrefix, TWCC_BADPROTOCOL);
    if (!InStates(4, 6)) return Fail(kPrefix, TWCC_SEQERROR);
    if (msg == MSG_SET) return TWRC_SUCCESS;
    if (!data) return FailQuietly(TWCC_BADVALUE);
    // The low half names the group; the high half is the application's.
    auto* group = static_cast<uint8_t*>(data);
    DibWr16(group, static_cast<uint16_t>(DG_IMAGE));
    return TWRC_SUCCESS;
}

// Works only in state 6. It reads the camera file's bitmap file header and info header and fills
// the image information from them.
TW_UINT16 DS_ImageInfo(pTW_IDENTITY, TW_UINT16 msg, TW_MEMREF data) {
    constexpr const char* kPrefix = "General failure in transfer.  ";
    if (msg != MSG_GET) return Fail(kPrefix, TWCC_BADPROTOCOL);
    if (g_ds.state != 6) return Fail(kPrefix, TWCC_SEQERROR);
    if (!data) return FailQuietly(TWCC_BADVALUE);
    OFSTRUCT of{};
    // The open is attempted before the empty-name test, and both cases fail with the same report.
    HFILE file = OpenFile(g_ds.cameraFile.c_str(), &of, OF_READ);
    if (g_ds.cameraFile.empty() || file == HFILE_ERROR)
        return Fail("General failure in transfer file open.  ", TWCC_OPERATIONERROR);
    uint8_t fileHeader[kBitmapFileHeaderSize];
    uint8_t header[kBitmapInfoHeaderSize];
    // Each read runs only if the one before it succeeded. The file is closed once, before the
    // failing step is reported.
    const bool gotFileHeader = ReadAll(file, fileHeader, sizeof fileHeader);
    const bool bm = gotFileHeader && DibRd16(fileHeader) == kBitmapFileType;
    const bool gotHeader = bm && ReadAll(file, header, sizeof header);
    _lclose(file);
    if (!gotFileHeader) return Fail("General failure in transfer reading file header.  ", TWCC_BUMMER);
    if (!bm) return Fail("General failure in transfer file is wrong type.  ", TWCC_BADVALUE);
    if (!gotHeader) return Fail("General failure in transfer reading file info header.  ", TWCC_BUMMER);
    // Only a plain info header of kBitmapInfoHeaderSize is accepted; other header sizes are
    // refused.
    if (DibRd32(header + bih::biSize) != kBitmapInfoHeaderSize)
        return Fail("General failure in transfer bad info header info.  ", TWCC_BADVALUE);

    auto* info = static_cast<pTW_IMAGEINFO>(data);
    const int bits = DibRd16(header + bih::biBitCount);
    info->XResolution = Whole(100);
    info->YResolution = Whole(100);
    info->ImageWidth = static_cast<TW_INT32>(DibRd32(header + bih::biWidth));
    // The stored height is passed on as it is, sign included.
    info->ImageLength = static_cast<TW_INT32>(DibRd32(header + bih::biHeight));
    for (TW_INT16& b : info->BitsPerSample) b = 0;
    if (bits >= 24) {
        info->SamplesPerPixel = 3;
        // Each sample gets bits / 3 by integer division: 24 bits give 8 per sample, and 32 bits
        // give 10.
        for (int i = 0; i < 3; ++i) info->BitsPerSample[i] = static_cast<TW_INT16>(bits / 3);
        info->PixelType = TWPT_RGB;
    } else {
        info->SamplesPerPixel = 1;
        info->BitsPerSample[0] = static_cast<TW_INT16>(bits);
        info->PixelType = TWPT_PALETTE;
    }
    info->BitsPerPixel = static_cast<TW_INT16>(bits);
    info->Planar = 0;
    // A nonzero compression leaves Compression as the caller set it.
    if (DibRd32(header + bih::biCompression) == 0) info->Compression = TWCP_NONE;
    return TWRC_SUCCESS;
}

// MSG_SET and MSG_RESET succeed in any state without reading data. Get messages return a fixed
// frame and fixed document, page and frame numbers.
TW_UINT16 DS_ImageLayout(pTW_IDENTITY, TW_UINT16 msg, TW_MEMREF data) {
    if (msg == MSG_SET || msg == MSG_RESET) return TWRC_SUCCESS;
    if (!GetMessage(msg)) return Fail("General failure in response to DAT_IMAGELAYOUT.  ", TWCC_BADPROTOCOL);
    if (!data) return FailQuietly(TWCC_BADVALUE);
    auto* layout = static_cast<pTW_IMAGELAYOUT>(data);
    TW_FIX32 edge;
    edge.Whole = 22;
    edge.Frac = 33;
    layout->Frame.Left = layout->Frame.Top = layout->Frame.Right = layout->Frame.Bottom = edge;
    layout->DocumentNumber = 4;
    layout->PageNumber = 88;
    layout->FrameNumber = 1;
    return TWRC_SUCCESS;
}

// Works in states 6 and 7. It loads the camera file into a global handle, returns it through data
// and ends with TWRC_XFERDONE, without changing the state here.
TW_UINT16 DS_ImageNativeXfer(pTW_IDENTITY, TW_UINT16 msg, TW_MEMREF data) {
    constexpr const char* kPrefix = "General failure in response to DAT_IMAGENATIVEXFER.  ";
    if (msg != MSG_GET) return Fail(kPrefix, TWCC_BADPROTOCOL);
    if (!InStates(6, 7)) return Fail(kPrefix, TWCC_SEQERROR);
    if (!data) return FailQuietly(TWCC_BADVALUE);
    HGLOBAL picture = DS_ReadCameraFile(g_ds.cameraFile.c_str());
    // The load is attempted before the empty-name test, and a failure sets the condition without a
    // box.
    if (g_ds.cameraFile.empty() || !picture) return FailQuietly(kNoPictureCondition);
    // The handle is the application's from here on; TW_UINT32 on the wire,
    // pointer-wide on a 64-bit host.
    *static_cast<TW_HANDLE*>(data) = picture;
    TransferDone();
    return TWRC_XFERDONE;
}

// Sends the camera file a strip at a time, starting from the last stored row. Progress is kept in
// g_ds.memBytes, memCalls and memLastStrip across calls. With 640 x 480 at 24 bits and a
// 192000-byte buffer, the calls send 100, 100, 100, 100 and 80 rows. A sixth call sends 0 rows and
// sets memLastStrip, and a seventh returns TWRC_XFERDONE.
TW_UINT16 DS_ImageMemXfer(pTW_IDENTITY, TW_UINT16 msg, TW_MEMREF data) {
    auto* xfer = static_cast<pTW_IMAGEMEMXFER>(data);
    auto resetProgress = [] {
        g_ds.memBytes = 0;
        g_ds.memCalls = 0;
        g_ds.memLastStrip = false;
    };
    // This test comes before the message and argument checks, so any call after the final zero-row
    // strip ends the transfer and resets progress.
    if (g_ds.memLastStrip) {
        if (xfer) xfer->BytesWritten = 0;
        resetProgress();
        TransferDone();
        return TWRC_XFERDONE;
    }
    // Every call counts, failed ones included. Going past kDS_MaxStripCalls ends the transfer with
    // a box instead of an error.
    if (++g_ds.memCalls > kDS_MaxStripCalls) {
        MessageBoxA(nullptr, "The source aborts a memory transfer", "TQ4800", MB_ICONERROR);
        if (xfer) xfer->BytesWritten = 0;
        resetProgress();
        TransferDone();
        return TWRC_XFERDONE;
    }
    if (msg != MSG_GET) return Fail("General failure in response to DAT_IMAGEINFO.  ", TWCC_BADPROTOCOL);
    if (!xfer) return FailQuietly(TWCC_BADVALUE);
    // A buffer length outside the strip bounds fails without setting a condition, so DAT_STATUS
    // reports the success DS_Entry stored.
    if (xfer->Memory.Length < kDS_MinStrip || xfer->Memory.Length > kDS_MaxStrip) return TWRC_FAILURE;
    if (!xfer->Memory.TheMem) return FailQuietly(TWCC_BADVALUE);

    // The picture is read again from the file on every call and freed before returning.
    HGLOBAL picture = DS_ReadCameraFile(g_ds.cameraFile.c_str());
    if (g_ds.cameraFile.empty() || !picture) return FailQuietly(kNoPictureCondition);
    auto* dib = static_cast<uint8_t*>(GlobalLock(picture));
    const int64_t width = static_cast<int32_t>(DibRd32(dib + bih::biWidth));
    const int64_t height = static_cast<int32_t>(DibRd32(dib + bih::biHeight));
    const int64_t bits = DibRd16(dib + bih::biBitCount);
    // Pixels start after the info header and biClrUsed four-byte table entries. The area is the
    // rest of the global block.
    const size_t tableEnd = kBitmapInfoHeaderSize + size_t(DibRd32(dib + bih::biClrUsed)) * 4;
    const int64_t area = static_cast<int64_t>(GlobalSize(picture) - tableEnd);
    const uint8_t* pixels = dib + tableEnd;
    auto release = [&] {
        GlobalUnlock(picture);
        GlobalFree(picture);
    };

    // Row length in bytes, with no padding. For example, 24 bits by 640 pixels gives 1920.
    const int64_t bytesPerRow = bits * width / 8;
    // This test comes before the dimension checks and shows a box without setting a condition.
    if (bytesPerRow > static_cast<int64_t>(xfer->Memory.Length)) {
        release();
        MessageBoxA(nullptr, "Buffer is too small for strip transfers", "TQ4800", MB_ICONERROR);
        return TWRC_FAILURE;
    }
    if (width <= 0 || height <= 0 || bytesPerRow <= 0) {
        release();
        return FailQuietly(TWCC_BADVALUE);
    }
    // Rows already sent are derived from the byte count, and each strip holds as many whole rows
    // as fit in the buffer, capped by the rows left.
    const int64_t fit = xfer->Memory.Length / bytesPerRow;
    const int64_t done = g_ds.memBytes / bytesPerRow;
    const int64_t left = std::max<int64_t>(height - done, 0);
    const int64_t rows = std::min(fit, left);
    // Rows sit 3 x width bytes apart; a header that says otherwise must not
    // lead the copy outside the picture.
    for (int64_t k = 1; k <= rows; ++k) {
        // Row k of this strip is taken counting back from the end of the pixel area. With 640 x
        // 480 and 100 rows already sent, k = 1 gives 1920 x 479 - 192000 = 1920 x 379, which is
        // stored row 379.
        const int64_t at = 3 * width * (height - k) - g_ds.memBytes;
        if (at < 0 || at + bytesPerRow > area) {
            release();
            return FailQuietly(TWCC_BADVALUE);
        }
    }
    xfer->Compression = TWCP_NONE;
    xfer->BytesPerRow = static_cast<TW_UINT32>(bytesPerRow);
    xfer->BytesWritten = static_cast<TW_UINT32>(bytesPerRow * rows);
    xfer->Columns = static_cast<TW_UINT32>(width);
    xfer->Rows = static_cast<TW_UINT32>(rows);
    xfer->XOffset = 0;
    xfer->YOffset = static_cast<TW_UINT32>(done);

    std::vector<uint8_t> strip(static_cast<size_t>(bytesPerRow * rows));
    for (int64_t k = 1; k <= rows; ++k) {
        const uint8_t* src = pixels + (3 * width * (height - k) - g_ds.memBytes);
        uint8_t* dst = strip.data() + (k - 1) * bytesPerRow;
        int64_t i = 0;
        // Each stored blue-green-red triple is sent as red-green-blue. Trailing bytes that do not
        // make a whole triple are copied as they are.
        for (; i + 3 <= bytesPerRow; i += 3) {
            dst[i] = src[i + 2];
            dst[i + 1] = src[i + 1];
            dst[i + 2] = src[i];
        }
        for (; i < bytesPerRow; ++i) dst[i] = src[i];
    }
    // Progress advances by the bytes sent. A strip with no rows left sets the flag that makes the
    // next call finish.
    g_ds.memBytes += xfer->BytesWritten;
    if (left == 0) g_ds.memLastStrip = true;
    // The caller's buffer is written only here, after every check has passed, so a failing call
    // leaves it untouched.
    if (!strip.empty()) std::memcpy(xfer->Memory.TheMem, strip.data(), strip.size());
    release();
    return TWRC_SUCCESS;
}

// Copies the camera file byte for byte to the name set by DAT_SETUPFILEXFER, in 2040-byte pieces.
// There is no state check. If either file cannot be opened, the copy is skipped, yet the call
// still reports TWRC_XFERDONE and tells the dialog.
TW_UINT16 DS_ImageFileXfer(pTW_IDENTITY, TW_UINT16 msg, TW_MEMREF) {
    if (msg != MSG_GET) return Fail("General failure in response to DAT_IMAGEINFO.  ", TWCC_BADPROTOCOL);
    OFSTRUCT ofIn{}, ofOut{};
    HFILE in = g_ds.cameraFile.empty() ? HFILE_ERROR : OpenFile(g_ds.cameraFile.c_str(), &ofIn, OF_READ);
    HFILE out = HFILE_ERROR;
    if (in != HFILE_ERROR && !g_ds.destinationFile.empty())
        out = OpenFile(g_ds.destinationFile.c_str(), &ofOut, OF_CREATE);
    if (in != HFILE_ERROR && out != HFILE_ERROR) {
        char piece[2040];
        for (UINT n; (n = _lread(in, piece, sizeof piece)) != 0 && n != static_cast<UINT>(HFILE_ERROR);) _lwrite(out, piece, n);
    }
    if (in != HFILE_ERROR) _lclose(in);
    if (out != HFILE_ERROR) _lclose(out);
    TransferDone();
    return TWRC_XFERDONE;
}

// Get-default, set and reset succeed in states 4 to 6 without touching data. MSG_GET copies the
// camera file's colour table, turning each blue-green-red quad into red, green, blue channels.
TW_UINT16 DS_Palette8(pTW_IDENTITY, TW_UINT16 msg, TW_MEMREF data) {
    constexpr const char* kPrefix = "General failure in response to DAT_PALETTE8.  ";
    if (msg != MSG_GET && msg != MSG_GETDEFAULT && msg != MSG_SET && msg != MSG_RESET)
        return Fail(kPrefix, TWCC_BADPROTOCOL);
    if (!InStates(4, 6)) return Fail(kPrefix, TWCC_SEQERROR);
    if (msg != MSG_GET) return TWRC_SUCCESS;
    if (!data) return FailQuietly(TWCC_BADVALUE);
    HGLOBAL picture = DS_ReadCameraFile(g_ds.cameraFile.c_str());
    if (g_ds.cameraFile.empty() || !picture) return FailQuietly(kNoPictureCondition);
    const auto* dib = static_cast<const uint8_t*>(GlobalLock(picture));
    auto* palette = static_cast<pTW_PALETTE8>(data);
    // TW_PALETTE8 holds 256 entries; a longer table is cut there.
    const uint32_t colours = std::min<uint32_t>(DibRd32(dib + bih::biClrUsed), 256);
    palette->NumColors = static_cast<TW_UINT16>(colours);
    palette->PaletteType = TWPA_RGB;
    for (uint32_t i = 0; i < colours; ++i) {
        const uint8_t* quad = dib + kBitmapInfoHeaderSize + i * 4;
        palette->Colors[i].Index = static_cast<TW_UINT8>(i);
        palette->Colors[i].Channel1 = quad[2];
        palette->Colors[i].Channel2 = quad[1];
        palette->Colors[i].Channel3 = quad[0];
    }
    GlobalUnlock(picture);
    GlobalFree(picture);
    return TWRC_SUCCESS;
}

// Accepts any message in any state and fills a fixed, device-dependent RGB description. Each mix
// row r holds the value r in all three columns.
TW_UINT16 DS_CieColor(pTW_IDENTITY, TW_UINT16, TW_MEMREF data) {
    if (!data) return FailQuietly(TWCC_BADVALUE);
    auto* cie = static_cast<pTW_CIECOLOR>(data);
    cie->ColorSpace = TWPT_RGB;
    cie->LowEndian = 0;
    cie->DeviceDependent = 1;
    cie->VersionNumber = 0;
    cie->StageABC.Decode[0].StartIn = Whole(0);
    cie->StageLMN.Decode[0].StartIn = Whole(1);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            cie->StageABC.Mix[r][c] = Whole(r);
            cie->StageLMN.Mix[r][c] = Whole(r);
        }
    }
    cie->WhitePoint = {Whole(4), Whole(5), Whole(6)};
    cie->BlackPoint = cie->WhitePaper = cie->BlackInk = {Whole(1), Whole(5), Whole(6)};
    // The structure has room for one sample: the three more that were once
    // written after it are not.
    cie->Samples[0] = Whole(99);
    return TWRC_SUCCESS;
}

// Shared answer for the gray response, RGB response and JPEG compression triplets: success, with
// nothing read or written.
TW_UINT16 DS_NoEffect(pTW_IDENTITY, TW_UINT16, TW_MEMREF) { return TWRC_SUCCESS; }
