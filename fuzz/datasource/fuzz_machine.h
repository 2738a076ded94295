// One private simulated machine per fuzzing process.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win32/machine.h"

inline std::filesystem::path FuzzMachineRoot() {
    static std::filesystem::path root = [] {
        // Memory-backed when the host has it: every input is a file write.
        std::error_code ec;
        std::filesystem::path base =
            std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                          : std::filesystem::temp_directory_path();
        // libFuzzer often leaves by _Exit, past atexit: sweep the folders of
        // fuzzing processes that are gone.
        const std::string prefix = "tq-fuzz-still-";
        for (auto& e : std::filesystem::directory_iterator(base, ec)) {
            std::string name = e.path().filename().string();
            if (name.rfind(prefix, 0) != 0) continue;
            std::string pid = name.substr(prefix.size());
            if (!pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos &&
                !std::filesystem::exists("/proc/" + pid, ec))
                std::filesystem::remove_all(e.path(), ec);
        }
        std::filesystem::path r = base / (prefix + std::to_string(::getpid()));
        machine::SetRoot(r);
        std::filesystem::create_directories(r / "WINDOWS" / "twain_32" / "TQ4800");
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(machine::Root(), ec);
        });
        return r;
    }();
    return root;
}

inline void FuzzWriteFile(const std::filesystem::path& path, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}
