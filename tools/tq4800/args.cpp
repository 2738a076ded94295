#include "tools/tq4800/args.h"

#include <cstdlib>

namespace tq4800 {

bool ParseSize(const std::string& text, int* width, int* height) {
    const size_t x = text.find('x');
    if (x == std::string::npos) return false;
    char* end = nullptr;
    *width = static_cast<int>(std::strtol(text.c_str(), &end, 10));
    if (end != text.c_str() + x) return false;
    *height = static_cast<int>(std::strtol(text.c_str() + x + 1, &end, 10));
    return *end == '\0' && *width > 0 && *height > 0;
}

bool TakeOption(Args& args, const char* name, std::string* value) {
    auto it = args.options.find(name);
    if (it == args.options.end()) return false;
    *value = it->second;
    args.options.erase(it);
    return true;
}

}  // namespace tq4800
