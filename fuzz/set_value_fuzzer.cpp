// libFuzzer target: any text as a `--set` value of each type a plug-in's schema
// may declare; a value accepted against its type's contract, or one refused
// without a reason, aborts.
#include <cstdint>
#include <cstdlib>

#include "fuzz/set_value_case.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!hubvalve::setValueCaseConsistent(data, size)) {
    std::abort();
  }
  return 0;
}
