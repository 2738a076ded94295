// Force-included in the fuzz build only: its clang has <source_location>
// without the builtin behind it, and the kernel half of the platform names
// allocation sites with it. The fallback rests on the builtins clang has.
#pragma once
#include <source_location>
#if !defined(__cpp_lib_source_location)
namespace std {
struct source_location {
    static constexpr source_location current(const char* f = __builtin_FILE(), const char* fn = __builtin_FUNCTION(),
                                             unsigned l = __builtin_LINE()) noexcept {
        source_location s;
        s.f_ = f; s.fn_ = fn; s.l_ = l;
        return s;
    }
    constexpr const char* file_name() const noexcept { return f_; }
    constexpr const char* function_name() const noexcept { return fn_; }
    constexpr unsigned line() const noexcept { return l_; }
    constexpr unsigned column() const noexcept { return 0; }
    const char* f_ = ""; const char* fn_ = ""; unsigned l_ = 0;
};
}
#endif
