// A fresh machine root per test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/win32/machine.h"
#include "platform/win32/registry_store.h"
#include "platform/win32/windows.h"

class SysMachine : public testing::Test {
protected:
    // The root is named by process id and test name, so test processes and tests do not share a
    // folder. Anything left from an earlier run is removed before the machine attaches to it. The
    // registry store and the version are reset as well, so no test sees another's keys or version.
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("tq-win32sys-" + std::to_string(::getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
        ASSERT_TRUE(machine::SetRoot(root_));
        regsim::Store::Machine().Clear();
        win32sim::SetVersion(5, 0);
    }
    void TearDown() override {
        machine::Detach();
        std::filesystem::remove_all(root_);
    }
    // Maps a guest Windows path to its host location; the write and read helpers go through it.
    std::filesystem::path Host(const std::string& windowsPath) { return machine::MapPath(windowsPath); }
    void WriteText(const std::string& windowsPath, const std::string& text) {
        std::ofstream f(Host(windowsPath), std::ios::binary | std::ios::trunc);
        f << text;
    }
    std::string ReadText(const std::string& windowsPath) {
        std::ifstream f(Host(windowsPath), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }

    std::filesystem::path root_;
};
