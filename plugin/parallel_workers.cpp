#include "plugin/parallel_workers.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <thread>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace hubvalve {

namespace {

// Each stripe waits, briefly, until every stripe has begun: the pool then
// needs all of its workers at once. The wait has a deadline, for a pool that
// cannot grant them all (one thread, or threads refused).
class EveryWorker : public cv::ParallelLoopBody {
 public:
  explicit EveryWorker(int stripes) : stripes_(stripes) {}
  void operator()(const cv::Range& range) const override {
    started_ += range.size();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    while (started_.load() < stripes_ && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
  }

 private:
  int stripes_;
  mutable std::atomic<int> started_{0};
};

// Address space one pool thread may take: its stack and its heap arena, with room.
constexpr double kBytesAThread = 256.0 * 1024 * 1024;

// The process's address-space limit in bytes; none when unlimited.
double addressSpaceLimit() {
#ifndef _WIN32
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    return static_cast<double>(limit.rlim_cur);
  }
#endif
  return -1.0;
}

}  // namespace

void startParallelWorkers() {
  static std::once_flag once;
  std::call_once(once, [] {
    const double limit = addressSpaceLimit();
    if (limit < 0.0) {
      return;
    }
    try {
      const int allowed = std::max(1, static_cast<int>(limit / kBytesAThread));
      if (cv::getNumThreads() > allowed) {
        cv::setNumThreads(allowed);
      }
      const int stripes = cv::getNumThreads();
      if (stripes > 1) {
        cv::parallel_for_(cv::Range(0, stripes), EveryWorker(stripes), stripes);
      }
    } catch (const std::exception&) {
      // No workers to be had now: the runs work with what the pool has.
    }
  });
}

}  // namespace hubvalve
