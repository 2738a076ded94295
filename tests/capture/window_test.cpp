// Capture windows as a capture application uses them: connect, status,
// preview painted on the screen, the frame saved as a bitmap file, the video
// format dialog, and the camera going away.
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "platform/nt/kernel_control.h"
#include "platform/vfw/vfw.h"
#include "platform/win32/machine.h"
#include "sim/session/pc.h"

namespace captest {
namespace {

// Each test builds its own simulated PC, a screen and a registered window class. TearDown destroys
// the PC and requires the pool leak report to show none.
class CaptureWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // The simulated clock runs at scale 10 in these tests. TearDown sets it back to 1.0.
        ntsim::SetClockScale(10.0);
        win32sim::ResetUser();
        win32sim::SetScreenSize(800, 600);
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        // COLOR_BTNFACE + 1 is the platform's way of giving a system colour as a class brush.
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = "CaptureApp";
        RegisterClassA(&wc);
    }
    void TearDown() override {
        // The dialog handler is cleared first, so no later test keeps a handler whose captures
        // refer to a finished test's locals.
        win32sim::SetDialogHandler(nullptr);
        win32sim::ResetUser();
        UnregisterClassA("CaptureApp", nullptr);
        // pc_ is destroyed before the leak report is taken, so everything it freed is counted.
        pc_.reset();
        EXPECT_EQ(tqsim::Pc::PoolLeakReport(), "leaks: 0\n");
        ntsim::SetClockScale(1.0);
    }

    // Gives a PC with the camera plugged in and started. A failed start is recorded, but the PC is
    // still returned.
    tqsim::Pc& WithCamera() {
        pc_ = std::make_unique<tqsim::Pc>();
        EXPECT_TRUE(pc_->PlugAndStart());
        return *pc_;
    }
    // Gives a PC with no camera plugged in.
    tqsim::Pc& Machine() {
        pc_ = std::make_unique<tqsim::Pc>();
        return *pc_;
    }

    // The application window and its capture window at (10, 20), 320 x 240.
    HWND Open() {
        // The application window is 400 x 300 at the origin. The capture child below uses 999 as
        // its window id.
        app_ = CreateWindowExA(0, "CaptureApp", "App", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr,
                               nullptr, nullptr);
        cap_ = capCreateCaptureWindowA("", WS_CHILD | WS_VISIBLE, 10, 20, 320, 240, app_, 999);
        return cap_;
    }

    // WM_CAP_GET_STATUS returns 0 on failure. ok reports that result, and on failure the returned
    // record is the zeroed one.
    CAPSTATUS Status(bool* ok = nullptr) {
        CAPSTATUS s{};
        const LRESULT r = SendMessageA(cap_, WM_CAP_GET_STATUS, sizeof s, reinterpret_cast<LPARAM>(&s));
        if (ok) *ok = r != 0;
        return s;
    }

    // Runs the window's thread until `frames` frames have been shown.
    bool PreviewUntil(DWORD frames) {
        // Tries up to 600 rounds of pumping for 50; returns false if the frame count never reaches
        // `frames`.
        for (int i = 0; i < 600; ++i) {
            win32sim::PumpMessages(50);
            if (Status().dwCurrentVideoFrame >= frames) return true;
        }
        return false;
    }

    void SetFormat(int w, int h) {
        // An uncompressed 24-bit header with a positive height and an image size of w * h * 3 (320
        // x 240 gives 230400). ASSERT_TRUE in this void helper ends only the helper, not the test.
        BITMAPINFOHEADER bih{sizeof bih, w, h, 1, 24, BI_RGB, static_cast<DWORD>(w * h * 3), 0, 0, 0, 0};
        ASSERT_TRUE(SendMessageA(cap_, WM_CAP_SET_VIDEOFORMAT, sizeof bih, reinterpret_cast<LPARAM>(&bih)));
    }

    std::unique_ptr<tqsim::Pc> pc_;
    HWND app_ = nullptr;
    HWND cap_ = nullptr;
};

std::vector<uint8_t> ReadFile(const std::string& windowsPath) {
    // The Windows path is mapped to a host file. A missing file gives an empty vector.
    std::ifstream in(machine::MapPath(windowsPath), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST_F(CaptureWindow, DriverDescriptionNamesTheMapper) {
    char name[160], version[80];
    ASSERT_TRUE(capGetDriverDescriptionA(0, name, sizeof name, version, sizeof version));
    EXPECT_STREQ(name, "Microsoft WDM Image Capture");
    EXPECT_FALSE(capGetDriverDescriptionA(1, name, sizeof name, version, sizeof version));
}

TEST_F(CaptureWindow, PreviewShowsTheDriversFramesAndSavesTheOneShown) {
    tqsim::Pc& pc = WithCamera();
    // Automatic exposure and white balance off, so every frame is the same.
    ASSERT_TRUE(tqsim::Pc::SetModelValue("ExposureFlag", 0));
    ASSERT_TRUE(tqsim::Pc::SetModelValue("WhiteBalanceFlag", 0));
    ASSERT_NE(Open(), nullptr);
    // Index 1 is refused because the driver list holds only index 0.
    EXPECT_FALSE(SendMessageA(cap_, WM_CAP_DRIVER_CONNECT, 1, 0)) << "there is one driver, index 0";
    ASSERT_TRUE(SendMessageA(cap_, WM_CAP_DRIVER_CONNECT, 0, 0));
    SetFormat(320, 240);
    CAPDRIVERCAPS caps{};
    ASSERT_TRUE(SendMessageA(cap_, WM_CAP_DRIVER_GET_CAPS, sizeof caps, reinterpret_cast<LPARAM>(&caps)));
    // The driver offers the format dialog but no overlay, which is why the overlay request below
    // fails.
    EXPECT_TRUE(caps.fHasDlgVideoFormat);
    EXPECT_FALSE(caps.fHasOverlay);
    CAPSTATUS st = Status();
    EXPECT_EQ(st.uiImageWidth, 320u);
    EXPECT_EQ(st.uiImageHeight, 240u);
    // There is no live window until preview is turned on.
    EXPECT_FALSE(st.fLiveWindow);
    EXPECT_FALSE(st.fAudioHardware);
    // The preview rate is given in milliseconds, here 33.
    EXPECT_TRUE(SendMessageA(cap_, WM_CAP_SET_PREVIEWRATE, 33, 0));
    EXPECT_FALSE(SendMessageA(cap_, WM_CAP_SET_OVERLAY, TRUE, 0));
    ASSERT_TRUE(SendMessageA(cap_, WM_CAP_SET_PREVIEW, TRUE, 0));
    EXPECT_TRUE(Status().fLiveWindow);
    ASSERT_TRUE(PreviewUntil(3));

    // The saved picture is the one on the screen.
    ASSERT_TRUE(SendMessageA(cap_, WM_CAP_SET_PREVIEW, FALSE, 0));
    ASSERT_TRUE(SendMessageA(cap_, WM_CAP_FILE_SAVEDIBA, 0, reinterpret_cast<LPARAM>("C:\\shown.bmp")));
    const std::vector<uint8_t> file = ReadFile("C:\\shown.bmp");
    // 14-byte file header, 40-byte info header, then 320 * 240 * 3 = 230400 bytes of bits. Rows
    // need no padding because 960 bytes is a multiple of 4.
    ASSERT_EQ(file.size(), 14u + 40u + 320u * 240u * 3u);
    EXPECT_EQ(file[0], 'B');
    // Byte 28 is 14 bytes into the info header, where the bit count sits; it must be 24.
    EXPECT_EQ(file[28], 24);
    const uint8_t* bits = file.data() + 54;
    const win32sim::Picture shot = win32sim::WindowShot(cap_);
    ASSERT_EQ(shot.width, 320);
    ASSERT_EQ(shot.height, 240);
    int differ = 0;
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 320; ++x) {
            // The file stores the bottom row first and each pixel as B, G, R. Screen row y is file
            // row 239 - y, so y = 0 reads row 239.
            const uint8_t* p = bits + (static_cast<size_t>(239 - y) * 320 + x) * 3;  // bottom row first, BGR
            // Builds 0xRRGGBB, the form the screenshot's At returns.
            const uint32_t want = (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
            differ += shot.At(x, y) != want;
        }
    }
    EXPECT_EQ(differ, 0);

    // And the picture is the driver's own RGB24 delivery of the scene.
    SendMessageA(cap_, WM_CAP_DRIVER_DISCONNECT, 0, 0);
    std::vector<uint8_t> direct;
    ASSERT_TRUE(pc.ReadRgb24(320, 240, &direct));
    ASSERT_EQ(direct.size(), 320u * 240u * 3u);
    EXPECT_EQ(std::memcmp(direct.data(), bits, direct.size()), 0);
    // Not every byte equals the first one, so the match above is not just two blank fills.
    EXPECT_NE(std::count(direct.begin(), direct.end(), direct[0]), static_cast<long>(direct.size()));
}

TEST_F(CaptureWindow, VideoFormatDialogChangesTheImageSize) {
    WithCamera();
    ASSERT_NE(Open(), nullptr);
    ASSERT_TRUE(SendMessageA(cap_, WM_CAP_DRIVER_CONNECT, 0, 0));
    SetFormat(320, 240);
    ASSERT_TRUE(SendMessageA(cap_, WM_CAP_SET_PREVIEW, TRUE, 0));
    std::vector<std::string> listed;
    // The handler runs when the dialog opens. List box 200 holds the offered sizes as text.
    win32sim::SetDialogHandler([&](HWND dlg) {
        char caption[32];
        GetWindowTextA(dlg, caption, sizeof caption);
        EXPECT_STREQ(caption, "Video Format");
        const int n = static_cast<int>(SendDlgItemMessageA(dlg, 200, LB_GETCOUNT, 0, 0));
        int pick = -1;
        for (int i = 0; i < n; ++i) {
            char t[32];
            SendDlgItemMessageA(dlg, 200, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(t));
            listed.push_back(t);
            // pick stays -1 if "352 x 288" is not offered.
            if (listed.back() == "352 x 288") pick = i;
        }
        // On opening, the dialog selects the current size, the one SetFormat set.
        EXPECT_EQ(listed[static_cast<size_t>(SendDlgItemMessageA(dlg, 200, LB_GETCURSEL, 0, 0))], "320 x 240");
        SendDlgItemMessageA(dlg, 200, LB_SETCURSEL, static_cast<WPARAM>(pick), 0);
        win32sim::ClickButton(dlg, IDOK);
    });
    EXPECT_TRUE(SendMessageA(cap_, WM_CAP_DLG_VIDEOFORMAT, 0, 0));
    // Six sizes are offered.
    EXPECT_EQ(listed.size(), 6u);
    CAPSTATUS st = Status();
    EXPECT_EQ(st.uiImageWidth, 352u);
    EXPECT_EQ(st.uiImageHeight, 288u);
    EXPECT_TRUE(st.fLiveWindow) << "the preview goes on at the new size";
    // Cancel changes nothing.
    win32sim::SetDialogHandler([](HWND dlg) {
        // Selecting index 0 and then cancelling must leave the size unchanged, and the message
        // returns FALSE.
        SendDlgItemMessageA(dlg, 200, LB_SETCURSEL, 0, 0);
        win32sim::ClickButton(dlg, IDCANCEL);
    });
    EXPECT_FALSE(SendMessageA(cap_, WM_CAP_DLG_VIDEOFORMAT, 0, 0));
    EXPECT_EQ(Status().uiImageWidth, 352u);
}

TEST_F(CaptureWindow, ConnectFailsWithoutACamera) {
    Machine();
    ASSERT_NE(Open(), nullptr);
    // With no camera plugged in, connect, status, preview and saving all fail.
    EXPECT_FALSE(SendMessageA(cap_, WM_CAP_DRIVER_CONNECT, 0, 0));
    bool ok = true;
    Status(&ok);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(SendMessageA(cap_, WM_CAP_SET_PREVIEW, TRUE, 0));
    EXPECT_FALSE(SendMessageA(cap_, WM_CAP_FILE_SAVEDIBA, 0, reinterpret_cast<LPARAM>("C:\\none.bmp")));
    // The sequence set-up answers before any connection, as applications ask it first.
    CAPTUREPARMS p{};
    // The sequence set-up is answered without a connection.
    EXPECT_TRUE(SendMessageA(cap_, WM_CAP_GET_SEQUENCE_SETUP, sizeof p, reinterpret_cast<LPARAM>(&p)));
    // 66667 microseconds a frame is about 15 frames a second.
    EXPECT_EQ(p.dwRequestMicroSecPerFrame, 66667u);
}

TEST_F(CaptureWindow, UnpluggingWhilePreviewingEndsThePreview) {
    tqsim::Pc& pc = WithCamera();
    ASSERT_NE(Open(), nullptr);
    ASSERT_TRUE(SendMessageA(cap_, WM_CAP_DRIVER_CONNECT, 0, 0));
    SetFormat(160, 120);
    ASSERT_TRUE(SendMessageA(cap_, WM_CAP_SET_PREVIEW, TRUE, 0));
    ASSERT_TRUE(PreviewUntil(2));
    EXPECT_TRUE(pc.Unplug());
    // Pumping lets the window's thread handle the removal before status is asked again.
    win32sim::PumpMessages(200);
    bool ok = true;
    Status(&ok);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(SendMessageA(cap_, WM_CAP_SET_PREVIEW, TRUE, 0));
    EXPECT_FALSE(SendMessageA(cap_, WM_CAP_DRIVER_CONNECT, 0, 0));
    // Destroying the parent destroys the capture child as well.
    DestroyWindow(app_);
    EXPECT_FALSE(IsWindow(cap_));
}

}  // namespace
}  // namespace captest
