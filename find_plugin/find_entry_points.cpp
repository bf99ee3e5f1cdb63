#include "find_plugin/find_entry_points.h"

#include <new>

#include "find_plugin/valve_find_algo.h"
#include "plugin/parallel_workers.h"

extern "C" {

HUBVALVE_FIND_EXPORT bool HvAlgoNewInstance(IAlgo** out) {
  // Nowhere to hand the object to: creating one would only leak it.
  if (out == nullptr) {
    return false;
  }
  hubvalve::startParallelWorkers();
  *out = new (std::nothrow) ValveFindAlgo;
  return *out != nullptr;
}

HUBVALVE_FIND_EXPORT bool HvAlgoDeleteInstance(IAlgo* /*algo*/) {
  return true;
}
}
