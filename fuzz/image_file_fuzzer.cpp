// libFuzzer target: any bytes as a camera image file; an image the header
// check did not vouch for, one of another size than declared, or a refusal
// without a one-line cause aborts.
#include <cstdint>
#include <cstdlib>

#include "fuzz/image_file_case.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!hubvalve::imageFileCaseConsistent(data, size)) {
    std::abort();
  }
  return 0;
}
