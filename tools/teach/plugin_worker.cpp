/*
 * Runs a plug-in on its own thread, one job at a time, and reports by signals emitted from that
 * thread. `start` must succeed before `submit` accepts work. A single waiting slot holds the next
 * job, so a newer request replaces one not yet begun. The mutex guards that slot, the serial and
 * the start and stop flags, and one condition variable wakes both `start` and the loop.
 */
#include "tools/teach/plugin_worker.h"

#include <chrono>
#include <exception>

#include "tools/host/substitute_host.h"

namespace hubvalve {

namespace {

// A note that throws says so instead of ending the worker thread.
QString noteText(const PluginWorker::Note& note) {
  try {
    return note();
  } catch (const std::exception& e) {
    return QStringLiteral("check failed: %1").arg(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    return QStringLiteral("check failed");
  }
}

TeachVerdict verdictOf(const PluginWorker::Verdict& verdict, const TeachRunResult& run) {
  TeachVerdict v;
  try {
    v = verdict(run);
  } catch (const std::exception& e) {
    // The failure becomes a verdict of its own, so the receiver still gets an answer for this run.
    v.made = false;
    v.why = QStringLiteral("self-test failed: %1").arg(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    v.made = false;
    v.why = QStringLiteral("self-test failed");
  }
  v.serial = run.serial;
  return v;
}

}  // namespace

PluginWorker::PluginWorker(QObject* parent) : QObject(parent) {
  // Qt needs these types registered to queue the signals' arguments across threads.
  qRegisterMetaType<TeachRunResult>();
  qRegisterMetaType<TeachVerdict>();
}

PluginWorker::~PluginWorker() {
  {
    // The lock must be released before the join, since the loop takes it in `takeJob` and
    // `newerWaiting`. A run in progress is waited for, not cut off.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    pending_.reset();
  }
  wake_.notify_all();
  if (thread_.joinable()) {
    thread_.join();
  }
}

bool PluginWorker::start(const QString& pluginPath, QString* error) {
  if (thread_.joinable()) {
    *error = QStringLiteral("the plug-in worker is already started");
    return false;
  }
  thread_ = std::thread(&PluginWorker::loop, this, pluginPath);
  std::unique_lock<std::mutex> lock(mutex_);
  // Blocks the caller until the plug-in is loaded or has failed. The flag is tested under the
  // lock, so a wake-up sent before the wait begins is not lost.
  wake_.wait(lock, [this] { return startDone_; });
  if (!started_) {
    *error = startError_;
  }
  return started_;
}

std::uint64_t PluginWorker::submit(const RunRequest& request, const cv::Mat& image, Note note,
                                   Verdict verdict) {
  std::uint64_t serial = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_ || stopping_) {
      // Real serials begin at 1, so 0 says the job was not taken.
      return 0;
    }
    serial = ++serial_;
    // Overwrites a job still waiting. If 6 and then 7 arrive while 5 runs, `finished` comes for 5
    // and 7 but not for 6.
    pending_ = Job{serial, request, image, std::move(note), std::move(verdict)};
  }
  wake_.notify_all();
  return serial;
}

std::uint64_t PluginWorker::latestSerial() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return serial_;
}

bool PluginWorker::newerWaiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Stopping counts as newer work, so the destructor need not wait for a verdict or note not yet
  // begun.
  return stopping_ || pending_.has_value();
}

bool PluginWorker::takeJob(Job* job) {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait(lock, [this] { return stopping_ || pending_.has_value(); });
  if (stopping_) {
    return false;
  }
  *job = std::move(*pending_);
  // Moving out of an optional leaves it engaged; without the reset the loop would take the emptied
  // job again.
  pending_.reset();
  return true;
}

void PluginWorker::loop(QString pluginPath) {
  PluginHost plugin;
  QString error;
  IAlgo* algo = nullptr;
  bool ok = plugin.load(pluginPath, &error);
  try {
    algo = ok ? plugin.create(&error) : nullptr;
    if (algo) {
      // The host declares the parameters once per object, before any run.
      SubstituteParamRegistry registry;
      algo->declareParameters(nullptr, &registry);
    }
  } catch (const std::exception& e) {
    error = QStringLiteral("plug-in threw: %1").arg(QString::fromLocal8Bit(e.what()));
    algo = nullptr;
  }
  {
    // Published on failure too, or `start` would wait forever.
    std::lock_guard<std::mutex> lock(mutex_);
    startDone_ = true;
    started_ = algo != nullptr;
    startError_ = error;
  }
  wake_.notify_all();
  if (!algo) {
    return;
  }
  Job job;
  while (takeJob(&job)) {
    const auto begin = std::chrono::steady_clock::now();
    // Built anew for each job, so no run sees the image or parameters of the one before.
    SubstituteImageSource source;
    SubstituteParamChannel channel;
    prepareHost(job.request, job.image, &source, &channel);
    TeachRunResult result;
    result.serial = job.serial;
    result.request = job.request;
    result.outcome = runCaptured(algo, &source, &channel);
    result.runMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    result.views = makeResultViews(result.request, result.outcome, result.runMs);
    emit finished(result);
    // The latest request wins: a verdict or a note of circles already left is not made.
    if (job.verdict && !newerWaiting()) {
      emit judged(verdictOf(job.verdict, result));
    }
    // Asked again because a request may have arrived while the verdict was being made.
    if (job.note && !newerWaiting()) {
      emit noted(job.serial, noteText(job.note));
    }
  }
  // The object is destroyed on the thread that created and ran it, while `plugin` still exists.
  plugin.destroy(algo);
}

}  // namespace hubvalve
