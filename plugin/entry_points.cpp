#include "plugin/entry_points.h"

#include <new>

#include "plugin/alg_eg.h"
#include "plugin/parallel_workers.h"
#include "polar/trig_table_cache.h"

extern "C" {

HUBVALVE_EXPORT bool HvAlgoNewInstance(IAlgo** out) {
  // Nowhere to hand the object to: creating one would only leak it.
  if (out == nullptr) {
    return false;
  }
  algEg* algo = new (std::nothrow) algEg;
  if (algo == nullptr) {
    *out = nullptr;
    return false;
  }
  hubvalve::startParallelWorkers();
  const bool ready = hubvalve::TrigTableCache::ensure(360);
  *out = algo;
  return ready;
}

HUBVALVE_EXPORT bool HvAlgoDeleteInstance(IAlgo* /*algo*/) {
  return true;
}
}
