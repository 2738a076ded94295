#include "stream_fixture.h"

namespace tqtest {
namespace {

TEST_F(StreamTest, StreamsI420Frames) {
    ntsim::SetClockScale(4.0);
    tqsim::Session& s = Open();
    ASSERT_EQ(SetFormat(FOURCC_I420, 320, 240), STATUS_SUCCESS);
    ASSERT_EQ(PrepareAndStart(), STATUS_SUCCESS);
    std::vector<uint8_t> frame(320 * 240 * 3 / 2);
    // The first frame after a change from RHC2 comes in the old format.
    ULONG_PTR first = 0;
    EXPECT_EQ(ReadFrame(frame, &first), STATUS_SUCCESS);
    EXPECT_LT(first, frame.size());
    for (int i = 0; i < 3; i++) {
        ULONG_PTR info = 0;
        EXPECT_EQ(ReadFrame(frame, &info), STATUS_SUCCESS);
        EXPECT_EQ(info, frame.size());
    }
    EXPECT_EQ(Control(6), STATUS_SUCCESS);
    EXPECT_EQ(Control(4), STATUS_SUCCESS);
    EXPECT_EQ(s.classDriver().CloseChannel(), STATUS_SUCCESS);
}

}  // namespace
}  // namespace tqtest
