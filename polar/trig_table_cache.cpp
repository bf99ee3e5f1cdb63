#include "polar/trig_table_cache.h"

#include <cmath>
#include <map>
#include <mutex>
#include <vector>

namespace hubvalve {
namespace {

struct CacheState {
  std::mutex mutex;
  std::vector<int32_t> sampleCounts;
  const double* cosTables[TrigTableCache::kTrigTableSlots] = {};
  const double* sinTables[TrigTableCache::kTrigTableSlots] = {};
  std::map<int32_t, int32_t> slotBySampleCount;
};

// Leaked on purpose: the tables outlive every sampler call, including calls
// made from static destructors of other modules at unload.
CacheState& state() {
  static CacheState* s = new CacheState;
  return *s;
}

const double* lookup(int32_t sampleCount, const double* const* tables) {
  CacheState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.slotBySampleCount.lower_bound(sampleCount);
  if (it == s.slotBySampleCount.end() || it->first != sampleCount) {
    return nullptr;
  }
  return tables[it->second];
}

}  // namespace

bool TrigTableCache::ensure(int32_t sampleCount) {
  CacheState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (int32_t known : s.sampleCounts) {
    if (known == sampleCount) {
      return true;
    }
  }
  if (sampleCount < 0) {
    return false;
  }
  // The slot arrays are fixed; a 101st count is refused rather than written past them.
  const int32_t slot = static_cast<int32_t>(s.sampleCounts.size());
  if (slot >= kTrigTableSlots) {
    return false;
  }
  double* cosTab = new double[sampleCount > 0 ? sampleCount : 1];
  double* sinTab = new double[sampleCount > 0 ? sampleCount : 1];
  if (sampleCount > 0) {
    const double step = 6.283185307179586 / static_cast<double>(sampleCount);
    for (int32_t k = 0; k < sampleCount; ++k) {
      // k * step, not k * 2pi / N: the last bits decide truncated pixel positions.
      const double angle = static_cast<double>(k) * step;
      cosTab[k] = std::cos(angle);
      sinTab[k] = std::sin(angle);
    }
  }
  s.cosTables[slot] = cosTab;
  s.sinTables[slot] = sinTab;
  s.sampleCounts.push_back(sampleCount);
  s.slotBySampleCount.emplace(sampleCount, slot);
  return true;
}

const double* TrigTableCache::cosTable(int32_t sampleCount) {
  return lookup(sampleCount, state().cosTables);
}

const double* TrigTableCache::sinTable(int32_t sampleCount) {
  return lookup(sampleCount, state().sinTables);
}

int TrigTableCache::registeredCount() {
  CacheState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return static_cast<int>(s.sampleCounts.size());
}

int32_t TrigTableCache::sampleCountAt(int slot) {
  CacheState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (slot < 0 || slot >= static_cast<int>(s.sampleCounts.size())) {
    return -1;
  }
  return s.sampleCounts[static_cast<size_t>(slot)];
}

}  // namespace hubvalve
