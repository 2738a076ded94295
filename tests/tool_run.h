// Running a command-line program as a user does: its exit status and what
// it printed, in a temporary folder of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace tqtest {

struct ToolRun {
    int status;
    std::string out;  // standard output and standard error
};

inline ToolRun RunTool(const std::string& commandLine) {
    ToolRun r{-1, ""};
    FILE* p = popen((commandLine + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) r.out += buf;
    r.status = pclose(p);
    return r;
}

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tq-tool-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::filesystem::path dir_;
};

}  // namespace tqtest
