// Plug-and-Play records of image-class devices and the removal's wait for
// the clients of a device.
#include <atomic>
#include <thread>

#include "capture_fixture.h"

namespace tqtest {
namespace {

const char kDynEnum[] = "HKEY_DYN_DATA\\Config Manager\\Enum\\";
const char kMachineEnum[] = "HKEY_LOCAL_MACHINE\\Enum\\";

// Reads a registry value as text, or returns a marker in angle brackets so that a failing
// EXPECT_EQ prints why the value did not match: the value is missing, its type is not 1 (the
// string type the marker names), or it lacks a trailing zero byte. The returned text drops that
// zero byte.
std::string StringValue(const std::string& key, const std::string& name) {
    regsim::Value v;
    if (regsim::Store::Machine().Query(key, name, &v) != regsim::Lookup::Found) return "<none>";
    if (v.type != 1) return "<not a string>";
    // An empty value also counts as unterminated, so `end() - 1` below never runs on an empty
    // vector.
    if (v.data.empty() || v.data.back() != 0) return "<unterminated>";
    return std::string(v.data.begin(), v.data.end() - 1);
}

// Parameterized over the camera variant, so every TEST_P in Pnp checks the records once per
// variant listed below.
class Pnp : public CaptureTest, public ::testing::WithParamInterface<tqsim::Variant> {};

TEST_P(Pnp, RecordsAppearWhenTheCameraIsStartedAndVanishAtRemoval) {
    // The expected hardware key depends only on whether the variant is PZ140.
    const std::string hardwareKey = GetParam() == tqsim::Variant::PZ140 ? "USB\\VID_0E2C&PID_0B41\\5&2D5F&0&1"
                                                                         : "USB\\VID_0E2C&PID_0B21\\5&2D5F&0&1";
    tqsim::Session& s = NewSession(GetParam());
    ASSERT_EQ(s.LoadDriver(), STATUS_SUCCESS);
    ASSERT_EQ(s.Plug(), STATUS_SUCCESS);
    // Plugging alone must not list the device; it is listed only after Start.
    EXPECT_TRUE(pnp::ImageDevices().empty()) << "listed once its driver has started it";
    ASSERT_EQ(s.Start(), STATUS_SUCCESS);
    auto devices = pnp::ImageDevices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].classDriver, &s.classDriver());
    EXPECT_EQ(devices[0].hardwareKey, hardwareKey);
    // Copied out so the registry keys can still be checked after removal has emptied the listing.
    const std::string enumKey = devices[0].enumKey;
    ASSERT_EQ(enumKey.size(), 8u);
    // find_first_not_of returns npos only when every character is one of the sixteen upper-case
    // hexadecimal digits.
    EXPECT_EQ(enumKey.find_first_not_of("0123456789ABCDEF"), std::string::npos) << enumKey;
    EXPECT_EQ(StringValue(kDynEnum + enumKey, "HardWareKey"), hardwareKey);
    EXPECT_EQ(StringValue(kMachineEnum + hardwareKey, "Class"), "Image");
    // HandleOf, given the class driver, must give back the handle that the listing reports for it.
    EXPECT_EQ(pnp::HandleOf(&s.classDriver()), devices[0].handle);

    // Removal must undo everything Start created: the listing entry, the handle (0 once gone), and
    // both registry keys.
    ASSERT_EQ(s.Remove(), STATUS_SUCCESS);
    EXPECT_TRUE(pnp::ImageDevices().empty());
    EXPECT_EQ(pnp::HandleOf(&s.classDriver()), 0u);
    EXPECT_FALSE(regsim::Store::Machine().KeyExists(kDynEnum + enumKey));
    EXPECT_FALSE(regsim::Store::Machine().KeyExists(kMachineEnum + hardwareKey));
}

INSTANTIATE_TEST_SUITE_P(Variants, Pnp, ::testing::Values(tqsim::Variant::Base, tqsim::Variant::PZ140));

// Foreign devices are added before the camera starts, so they arrive first.
TEST_F(CaptureTest, ForeignDevicesHaveRecordsAndOnlyImageOnesAreListed) {
    tqsim::Session& s = Machine();
    // The third class is the lower-case "image". It is still listed below, so class matching
    // ignores case, while the Net adapter is left out.
    const struct { const char* key; const char* cls; } devices[] = {
        {"USB\\VID_1234&PID_0001\\6&11&0&2", "Image"},
        {"PCI\\VEN_8086&DEV_1229\\3&61AAA01&0&40", "Net"},
        {"USB\\VID_4321&PID_0002\\7&22&0&3", "image"},
    };
    for (auto& d : devices) AddForeign(d.key, d.cls);
    ASSERT_EQ(s.PlugAndStart(), STATUS_SUCCESS);
    // Every foreign device gets its Class record, the Net adapter included.
    for (auto& d : devices) EXPECT_EQ(StringValue(std::string(kMachineEnum) + d.key, "Class"), d.cls);
    auto listed = pnp::ImageDevices();
    // Three entries: the two foreign image devices and then the camera, in arrival order.
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].hardwareKey, devices[0].key);
    // A foreign device has no class driver, so its entry carries nullptr.
    EXPECT_EQ(listed[0].classDriver, nullptr);
    EXPECT_EQ(listed[1].hardwareKey, devices[2].key);
    EXPECT_EQ(listed[2].hardwareKey, "USB\\VID_0E2C&PID_0B21\\5&2D5F&0&1");
    EXPECT_EQ(listed[2].classDriver, &s.classDriver());
    // One configuration-manager key per present device, each naming its device.
    std::vector<std::string> keys;
    for (auto& d : listed) {
        EXPECT_EQ(StringValue(kDynEnum + d.enumKey, "HardWareKey"), d.hardwareKey);
        // Counting the key among those seen so far catches any enum key handed out twice.
        EXPECT_EQ(std::count(keys.begin(), keys.end(), d.enumKey), 0) << d.enumKey;
        keys.push_back(d.enumKey);
    }
    // The configuration manager's keys enumerate in arrival order, the
    // network adapter's among them.
    auto sub = regsim::Store::Machine().SubKeys("HKEY_DYN_DATA\\Config Manager\\Enum");
    // Four keys: the three listed devices plus the Net adapter, which has a configuration-manager
    // key but is never listed.
    ASSERT_EQ(sub.size(), 4u);
    EXPECT_EQ(sub[0], listed[0].enumKey);
    EXPECT_EQ(StringValue(kDynEnum + sub[1], "HardWareKey"), devices[1].key);
    EXPECT_EQ(sub[2], listed[1].enumKey);
    EXPECT_EQ(sub[3], listed[2].enumKey);
    // Removing the first foreign device must delete both its machine record and its
    // configuration-manager key, and drop it from the listing. The device is also erased from
    // foreign_.
    pnpsim::RemoveForeignDevice(foreign_[0]);
    foreign_.erase(foreign_.begin());
    EXPECT_FALSE(regsim::Store::Machine().KeyExists(std::string(kMachineEnum) + devices[0].key));
    EXPECT_FALSE(regsim::Store::Machine().KeyExists(kDynEnum + listed[0].enumKey));
    listed = pnp::ImageDevices();
    ASSERT_EQ(listed.size(), 2u);
    // The lower-case "image" device moves up to first place.
    EXPECT_EQ(listed[0].hardwareKey, devices[2].key);
}

// A removal first tells each client, then waits until it has let go, however
// late that happens.
TEST_F(CaptureTest, RemovalWaitsForEveryLease) {
    tqsim::Session& s = WithCamera();
    std::atomic<bool> told{false}, released{false};
    // A second lease on index 0 is granted below while this one is held, so several leases can
    // share one device.
    std::unique_ptr<pnp::Lease> early = pnp::AcquireImageDevice(0, {});
    ASSERT_NE(early, nullptr);
    // The callback runs when removal begins. Setting told releases the client thread below.
    std::unique_ptr<pnp::Lease> lease = pnp::AcquireImageDevice(0, [&] { told = true; });
    ASSERT_NE(lease, nullptr);
    EXPECT_EQ(lease->Device().classDriver, &s.classDriver());
    // Index 1 is past the only image device, so acquisition returns nullptr.
    EXPECT_EQ(pnp::AcquireImageDevice(1, {}), nullptr) << "one image-class device";
    // Dropping this lease before the removal leaves only `lease` for Remove to wait on.
    early.reset();
    // The client sets released before destroying the lease. If Remove returns while the client is
    // still in its 20 ms sleep, released is still false and the check after Remove fails.
    std::thread client([&] {
        while (!told) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        released = true;
        lease.reset();
    });
    // Remove runs on this thread. It must call the callback, then block until the lease is
    // destroyed on the client thread.
    EXPECT_EQ(s.Remove(), STATUS_SUCCESS);
    EXPECT_TRUE(told);
    EXPECT_TRUE(released) << "the removal returned before the client let go";
    client.join();
    EXPECT_TRUE(pnp::ImageDevices().empty());
}

}  // namespace
}  // namespace tqtest
