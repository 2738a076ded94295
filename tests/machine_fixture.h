// A fresh simulated machine per test, with the camera file's folder made as
// the installer would.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win32/machine.h"
#include "platform/win32/registry_store.h"
#include "platform/win32/windows.h"

class MachineTest : public testing::Test {
protected:
    void SetUp() override {
        // The root folder is named from the process id and the test name, so parallel runs and
        // separate tests never share a tree; anything left over from an earlier run is deleted
        // first.
        root_ = std::filesystem::temp_directory_path() /
                ("tq-still-" + std::to_string(::getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
        // The machine root is set before the registry is cleared and the folder tree is made under
        // it.
        ASSERT_TRUE(machine::SetRoot(root_));
        regsim::Store::Machine().Clear();
        std::filesystem::create_directories(root_ / "WINDOWS" / "twain_32" / "TQ4800");
        win32sim::SetVersion(5, 0);
        win32sim::ClearRecords();
        win32sim::FailGlobalAllocAfter(-1);
        // This baseline of live global blocks is checked again in TearDown, so any block a test
        // leaves allocated fails that test.
        liveBlocks_ = win32sim::LiveGlobalBlocks();
    }
    void TearDown() override {
        // The failure setting is reset to -1 here as well as in SetUp, so a test's injected
        // failures cannot carry into the leak count or into the next test.
        win32sim::FailGlobalAllocAfter(-1);
        EXPECT_EQ(win32sim::LiveGlobalBlocks(), liveBlocks_) << "global memory blocks leaked";
        machine::Detach();
        std::filesystem::remove_all(root_);
    }
    std::filesystem::path Host(const std::string& windowsPath) { return machine::MapPath(windowsPath); }
    void WriteHost(const std::string& windowsPath, const std::vector<uint8_t>& bytes) {
        std::ofstream f(Host(windowsPath), std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::vector<uint8_t> ReadHost(const std::string& windowsPath) {
        std::ifstream f(Host(windowsPath), std::ios::binary);
        // If the file cannot be opened the stream yields nothing, so ReadHost returns an empty
        // vector.
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
    }
    bool ExistsHost(const std::string& windowsPath) { return std::filesystem::exists(Host(windowsPath)); }

    std::filesystem::path root_;
    size_t liveBlocks_ = 0;
};
