// The camera-model key: model selection, paths, snapshots and defaults.
#include "fixture.h"

namespace tqtest {
namespace {

// Keeps the low byte of each WCHAR up to the terminating NUL, which is enough for the ASCII names
// and paths compared here.
std::string Narrow(const WCHAR* w) {
    std::string s;
    for (; *w; w++) s += static_cast<char>(*w);
    return s;
}

class RegistryTest : public DriverTest {
protected:
    void SetUp() override {
        // The session comes first, then the driver image is reset so that state left by earlier
        // tests in module globals starts over.
        NewSession();
        USBCAM_ResetDriverImage();
    }
    regsim::Store& store() { return regsim::Store::Machine(); }
    std::string key() { return tqsim::Session::ModelKey(); }
};

TEST_F(RegistryTest, InstanceToStringClampsAndPads) {
    // -1 gives an empty string; other negatives clamp to 0000 and values over 127 to 0127; each
    // other result is a backslash and four digits.
    const struct { LONG instance; const char* text; } cases[] = {
        {-1, ""}, {0, "\\0000"}, {42, "\\0042"}, {127, "\\0127"}, {200, "\\0127"}, {-5, "\\0000"},
    };
    for (auto& c : cases) {
        WCHAR out[8];
        InstanceToString(c.instance, out);
        EXPECT_EQ(Narrow(out), c.text) << c.instance;
    }
}

TEST_F(RegistryTest, ModelSelectionAndPaths) {
    WCHAR path[USBREG_PATH_CHARS];
    // SetModel answers 1 when it finds a row for the id, as for 0xB41 and -1 below, and 0
    // otherwise.
    EXPECT_EQ(USBREG_SetModel(3), 0);  // no row carries 3: row 3 stays
    USBREG_ModelNamePath(path, -1);
    EXPECT_EQ(Narrow(path),
              "\\Registry\\MACHINE\\SOFTWARE\\Orvane Zelto Company\\Zelto TQ4800 Digital Video Camera\\TQ4800");
    // A non-negative instance appends InstanceToString's text, here \0007.
    USBREG_ModelNamePath(path, 7);
    EXPECT_EQ(Narrow(path).substr(Narrow(path).size() - 12), "\\TQ4800\\0007");
    EXPECT_EQ(USBREG_SetModel(0xB41), 1);
    USBREG_ModelNamePath(path, -1);
    EXPECT_EQ(Narrow(path), "\\Registry\\MACHINE\\SOFTWARE\\Mestra\\TB140");
    EXPECT_EQ(USBREG_SetModel(-1), 1);
    USBREG_ModelNamePath(path, -1);
    EXPECT_EQ(Narrow(path), "\\Registry\\MACHINE\\SOFTWARE\\Rhenvale\\GENCAM1");
    // The fallback equals the path the -1 model gave above.
    USBREG_ModelIndex = 9;  // out of the table: the fixed fallback path
    USBREG_ModelNamePath(path, -1);
    EXPECT_EQ(Narrow(path), "\\Registry\\MACHINE\\SOFTWARE\\Rhenvale\\GENCAM1");
}

TEST_F(RegistryTest, TheValueTableHasExactNamesAndDefaults) {
    ASSERT_EQ(REGID_COUNT, 51u);
    // Names are padded with spaces to nine characters, and the padding is part of the name kept in
    // the store.
    EXPECT_EQ(Narrow(RegistryTable[REGID_Shutter].Name), "Shutter  ");
    EXPECT_EQ(Narrow(RegistryTable[REGID_Switch].Name), "Switch   ");
    EXPECT_EQ(Narrow(RegistryTable[REGID_AGC].Name), "AGC      ");
    EXPECT_EQ(RegistryTable[REGID_Switch].Default, 65535);
    EXPECT_EQ(Narrow(RegistryTable[REGID_TWAINUI95].Name), "TWAINUI95");
    EXPECT_EQ(RegistryTable[REGID_SnapType].Default, 2);
    EXPECT_EQ(RegistryTable[REGID_pFormat].Default, 5);
}

TEST_F(RegistryTest, AMissingKeyIsCreatedWithEveryDefault) {
    // After the reset no key exists: a full read creates it and writes all 51 values with their
    // defaults.
    USBREG_SNAPSHOT snap;
    EXPECT_EQ(USBREG_ReadAllRegistrysEx(-1, snap), STATUS_SUCCESS);
    for (ULONG id = 0; id < REGID_COUNT; id++) {
        EXPECT_EQ(snap[id], RegistryTable[id].Default) << id;
        EXPECT_EQ(store().GetDword(key(), Narrow(RegistryTable[id].Name)),
                  static_cast<uint32_t>(RegistryTable[id].Default)) << id;
    }
    EXPECT_EQ(store().ValueNames(key()).size(), 51u);
}

TEST_F(RegistryTest, AForeignVersionIsRewrittenWithDefaults) {
    ASSERT_EQ(USBREG_WriteDefaultRegistrysEx(-1), STATUS_SUCCESS);
    // A Version of 0x8000 instead of 0x9000 makes the full read rewrite every value, so Brightness
    // 5 goes back to its default 135.
    store().SetDword(key(), "Version", 0x8000);
    store().SetDword(key(), "Brightness", 5);
    USBREG_SNAPSHOT snap;
    EXPECT_EQ(USBREG_ReadAllRegistrysEx(-1, snap), STATUS_SUCCESS);
    EXPECT_EQ(snap[REGID_Brightness], 135);
    EXPECT_EQ(snap[REGID_Version], 0x9000);
    EXPECT_EQ(store().GetDword(key(), "Brightness"), 135u);
    EXPECT_EQ(store().GetDword(key(), "Version"), 0x9000u);
}

TEST_F(RegistryTest, AMissingValueReadsAsItsDefaultWithoutWriting) {
    ASSERT_EQ(USBREG_WriteDefaultRegistrysEx(-1), STATUS_SUCCESS);
    store().SetDword(key(), "Brightness", 99);
    store().SetDword(key(), "Gamma", 7);
    // Gamma is written then deleted so the key lacks exactly that value; the journal below starts
    // after these setup writes.
    ASSERT_TRUE(store().DeleteValue(key(), "Gamma"));
    RegistryJournal journal;
    USBREG_SNAPSHOT snap;
    EXPECT_EQ(USBREG_ReadAllRegistrysEx(-1, snap), STATUS_SUCCESS);
    // The missing value reads as its default 0, the stored 99 is kept, and nothing is written
    // back.
    EXPECT_EQ(snap[REGID_Gamma], 0);
    EXPECT_EQ(snap[REGID_Brightness], 99);
    EXPECT_TRUE(journal.Writes().empty());
    regsim::Value v;
    EXPECT_EQ(store().Query(key(), "Gamma", &v), regsim::Lookup::NoValue);
}

TEST_F(RegistryTest, NamesMatchWithoutCase) {
    ASSERT_EQ(USBREG_WriteDefaultRegistrysEx(-1), STATUS_SUCCESS);
    // The name differs from the table's only in case, and the lookup still finds it.
    store().SetDword(key(), "BRIGHTNESS", 77);
    LONG v = 0;
    EXPECT_EQ(USBREG_ReadRegistryEx(-1, REGID_Brightness, &v), STATUS_SUCCESS);
    EXPECT_EQ(v, 77);
}

TEST_F(RegistryTest, SingleReadOfAMissingKeyFailsWithTheDefault) {
    LONG v = 0;
    // Without a key the single read fails but still stores the default, 180, in the output; an id
    // of REGID_COUNT is out of range.
    EXPECT_EQ(USBREG_ReadRegistryEx(-1, REGID_Hue, &v), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(v, 180);
    EXPECT_EQ(USBREG_ReadRegistryEx(-1, REGID_COUNT, &v), STATUS_INVALID_PARAMETER);
}

// A client may leave a value of another type under a setting's name: it is
// refused, never copied over the DWORD it was read into.
TEST_F(RegistryTest, AValueOfAnotherTypeIsRefused) {
    ASSERT_EQ(USBREG_WriteDefaultRegistrysEx(-1), STATUS_SUCCESS);
    const char text[] = "a long string that is certainly longer than four bytes";
    store().Set(key(), "Saturation", REG_SZ, text, sizeof text);
    // guard sits right after value, so any copy of more than four bytes would change it.
    struct { LONG value; LONG guard; } probe{0, 0x5A5A5A5A};
    EXPECT_EQ(USBREG_ReadRegistryEx(-1, REGID_Saturation, &probe.value), STATUS_OBJECT_TYPE_MISMATCH);
    EXPECT_EQ(probe.value, 300);
    EXPECT_EQ(probe.guard, 0x5A5A5A5A);
    // A whole snapshot with such a value starts over from the defaults.
    USBREG_SNAPSHOT snap;
    // A full read with the mismatched value rewrites the key with defaults, restoring Saturation's
    // DWORD 300.
    EXPECT_EQ(USBREG_ReadAllRegistrysEx(-1, snap), STATUS_SUCCESS);
    EXPECT_EQ(store().GetDword(key(), "Saturation"), 300u);
}

TEST_F(RegistryTest, SnapshotWriteRoundTripsAndFailuresAreReported) {
    USBREG_SNAPSHOT snap;
    // Fills the snapshot with defaults; the round trip below writes and reads back two changed
    // values.
    USBREG_ReadDefaultRegistrysEx(-1, snap);
    snap[REGID_Contrast] = 4000;
    snap[REGID_Step] = 3;
    EXPECT_EQ(USBREG_WriteAllRegistrysEx(-1, snap), STATUS_SUCCESS);
    USBREG_SNAPSHOT back;
    EXPECT_EQ(USBREG_ReadAllRegistrysEx(-1, back), STATUS_SUCCESS);
    EXPECT_EQ(back[REGID_Contrast], 4000);
    EXPECT_EQ(back[REGID_Step], 3);
    // With store writes failing, both the full and the single write report failure; the flag is
    // cleared again for the rest of the run.
    store().SetWritesFail(true);
    EXPECT_FALSE(NT_SUCCESS(USBREG_WriteAllRegistrysEx(-1, snap)));
    EXPECT_FALSE(NT_SUCCESS(USBREG_WriteRegistryEx(-1, REGID_Hue, 1)));
    store().SetWritesFail(false);
}

TEST_F(RegistryTest, ValuesSurviveARestartOfTheMachine) {
    ASSERT_EQ(USBREG_WriteDefaultRegistrysEx(-1), STATUS_SUCCESS);
    ASSERT_EQ(USBREG_WriteRegistryEx(-1, REGID_Shutter, 901), STATUS_SUCCESS);
    // root is the session's machine directory; the earlier write must already be in its
    // registry.txt for the reload to find it.
    std::filesystem::path root = session_->MachineRoot();
    // Reload the store from its file, as a new boot of the machine would.
    ASSERT_TRUE(store().Attach(root / "registry.txt"));
    LONG v = 0;
    EXPECT_EQ(USBREG_ReadRegistryEx(-1, REGID_Shutter, &v), STATUS_SUCCESS);
    EXPECT_EQ(v, 901);
    EXPECT_EQ(store().ValueNames(key()).size(), 51u);
}

}  // namespace
}  // namespace tqtest
