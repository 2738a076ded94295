#include "encode/tq_encode.h"

namespace tqenc {

bool EncodeFrame(Kind, uint32_t, const Picture420&, std::vector<uint8_t>& out, std::string* error) {
  out.clear();
  if (error) *error = "encoder not built yet";
  return false;
}

uint32_t DefaultModeWord(Kind, int, int) { return 0x100; }

}  // namespace tqenc
