// Camera recordings for the element tests: made by the tool from the simulated
// camera's still scene, once per build and shared by the cases, and the
// pictures the conversion tool decodes from them.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tool_run.h"

namespace tqgsttest {

namespace fs = std::filesystem;

struct Recording {
    const char* variant;
    const char* format;
    int width, height;
};

inline std::string Name(const Recording& r) {
    return std::string(r.format) + "_" + std::to_string(r.width) + "x" + std::to_string(r.height);
}
inline std::string PrintName(const ::testing::TestParamInfo<Recording>& info) { return Name(info.param); }
inline void PrintTo(const Recording& r, std::ostream* os) { *os << r.variant << " " << Name(r); }

inline std::vector<uint8_t> ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// `frames` frames of `tq4800 stream --avi` (written aside and renamed, as
// cases run in parallel).
inline fs::path RecordingFile(const Recording& r, int frames) {
    const fs::path dir = fs::path(TQ_GST_TEST_DATA) / "recordings";
    const std::string name = Name(r) + "-" + std::to_string(frames);
    const fs::path file = dir / (name + ".avi");
    if (fs::exists(file)) return file;
    fs::create_directories(dir);
    const fs::path part = dir / (name + "." + std::to_string(getpid()) + ".part");
    char size[32];
    std::snprintf(size, sizeof size, "%dx%d", r.width, r.height);
    const auto run = tqtest::RunTool(std::string(TQ4800_TOOL) + " stream --variant " + r.variant + " --format " +
                                     r.format + " --size " + size + " --frames " + std::to_string(frames) +
                                     " --speed 4 --avi " + part.string());
    EXPECT_EQ(run.status, 0) << run.out;
    fs::rename(part, file);
    return file;
}

// The bitmap files rhc avi makes of a recording, in frame order.
inline std::vector<std::vector<uint8_t>> RhcAviFiles(const fs::path& avi, const fs::path& dir) {
    fs::create_directories(dir);
    const auto run = tqtest::RunTool(std::string(RHC_TOOL) + " avi " + avi.string() + " " + dir.string() + " --bmp");
    EXPECT_EQ(run.status, 0) << run.out;
    std::vector<std::vector<uint8_t>> files;
    for (int i = 0;; i++) {
        char name[32];
        std::snprintf(name, sizeof name, "frame-%04d.bmp", i);
        if (!fs::exists(dir / name)) break;
        files.push_back(ReadFile(dir / name));
    }
    return files;
}

// The same pictures as BGR rows, top row first (the files are bottom-up).
inline std::vector<std::vector<uint8_t>> ReferencePictures(const fs::path& avi, const fs::path& dir, int w, int h) {
    std::vector<std::vector<uint8_t>> pictures;
    for (const auto& bmp : RhcAviFiles(avi, dir)) {
        const size_t row = static_cast<size_t>(w) * 3, stride = (row + 3) & ~size_t(3);
        std::vector<uint8_t> top(row * h);
        for (int y = 0; y < h && 54 + stride * (y + 1) <= bmp.size(); y++)
            std::memcpy(&top[row * y], &bmp[54 + stride * (h - 1 - y)], row);
        pictures.push_back(std::move(top));
    }
    return pictures;
}

}  // namespace tqgsttest
