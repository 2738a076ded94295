// The platform clock's insides that the kernel's waits need.
#pragma once

#include <chrono>
#include <cstdint>

namespace ntsim::clockinternal {

// Real time at which the platform clock reaches `platform` (100 ns units).
std::chrono::steady_clock::time_point RealDeadline(int64_t platform);
// Called after every change of the clock's speed.
void OnScaleChange(void (*hook)());

}  // namespace ntsim::clockinternal
