/*
 * Keeps the one host folder that stands for the simulated C: drive and maps Windows paths onto it.
 * SetRoot creates the folder with WINDOWS\system32\drivers, stores its absolute path under g_lock
 * and attaches the machine registry to registry.txt there, while Detach clears both. MapPath reads
 * the root through Root, reduces the path to its components, then resolves each one against
 * existing host entries without regard to case.
 */
#include "platform/win32/machine.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <vector>

#include "platform/win32/registry_store.h"

namespace machine {

namespace {
std::mutex g_lock;
std::filesystem::path g_root;

// Compares byte by byte with ASCII case ignored; strings of different length never match.
bool SameFolded(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}
}  // namespace

bool SetRoot(const std::filesystem::path& root) {
    std::error_code ec;
    std::filesystem::create_directories(root / "WINDOWS" / "system32" / "drivers", ec);
    // When the folders cannot be made, the root stays as it was and the registry is not attached.
    if (ec) return false;
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_root = std::filesystem::absolute(root, ec);
    }
    // The result is the registry's: false when its file has malformed lines, although the root is
    // already set by then.
    return regsim::Store::Machine().Attach(root / "registry.txt");
}

void Detach() {
    std::lock_guard<std::mutex> g(g_lock);
    g_root.clear();
    regsim::Store::Machine().Attach({});
}

std::filesystem::path Root() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_root;
}

std::string WindowsDirectory() { return "C:\\WINDOWS"; }

std::filesystem::path MapPath(const std::string& windowsPath) {
    std::filesystem::path root = Root();
    if (root.empty()) return {};
    std::string p = windowsPath;
    // Only drive C matches, in either case, so "D:\x" maps to nothing; a path with no drive is
    // taken from the root.
    if (p.size() >= 2 && p[1] == ':') {
        if (std::tolower(static_cast<unsigned char>(p[0])) != 'c') return {};
        p = p.substr(2);
    }
    std::vector<std::string> parts;
    std::string cur;
    // The appended separator closes the last component, so "x\y" yields the parts x and y.
    for (char c : p + "\\") {
        if (c == '\\' || c == '/') {
            if (cur == "..") {
                if (parts.empty()) return {};  // would leave the drive
                parts.pop_back();
            } else if (!cur.empty() && cur != ".") {
                if (cur.find(':') != std::string::npos) return {};  // no streams or devices
                parts.push_back(cur);
            }
            cur.clear();
        } else {
            // A NUL byte anywhere rejects the whole path.
            if (c == '\0') return {};
            cur += c;
        }
    }
    std::filesystem::path host = root;
    for (const std::string& part : parts) {
        std::string chosen = part;
        std::error_code ec;
        if (std::filesystem::is_directory(host, ec)) {
            for (auto& e : std::filesystem::directory_iterator(host, ec)) {
                std::string name = e.path().filename().string();
                // An exact-case match wins at once; otherwise the last case-insensitive match seen
                // is used, and a part that matches nothing keeps its given spelling, so paths to
                // files not yet created still map.
                if (name == part) { chosen = name; break; }
                if (SameFolded(name, part)) chosen = name;
            }
        }
        host /= chosen;
    }
    return host;
}

}  // namespace machine
