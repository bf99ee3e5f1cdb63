// The plug-in run off the interface thread, newest request first.
#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <opencv2/core.hpp>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "tools/host/plugin_host.h"
#include "tools/run/run_job.h"
#include "tools/teach/result_views.h"

namespace hubvalve {

// One finished run: what was asked (serial counts requests from 1), what the
// plug-in gave back with the run's wall time, and the views of it, made on the
// worker thread so the interface thread only paints them.
struct TeachRunResult {
  std::uint64_t serial = 0;
  RunRequest request;
  RunOutcome outcome;
  double runMs = 0.0;
  ResultViews views;
};

// The model self-test of one run (finder/teach/model_self_test.h), as the window shows it.
struct TeachVerdict {
  std::uint64_t serial = 0;
  bool made = false;  // false: the run gave no model to test (why says so)
  bool ok = false;
  QStringList reasons;  // one line per failed check; empty when ok
  QString summary;      // the figures in one line
  QString why;
  QJsonObject record;  // result.json's "selfTest" when made (see run_self_test.h)
};

// Owns one algorithm object on a thread of its own. A request that arrives
// while a run is going on replaces the request still waiting, so however fast
// a drag sends requests, the last one runs after at most one run in flight.
// Results are delivered by `finished`, queued to the receiver's thread.
class PluginWorker : public QObject {
  Q_OBJECT

 public:
  explicit PluginWorker(QObject* parent = nullptr);
  // Drops the waiting request, waits for the run in flight and frees the
  // algorithm object on its own thread.
  ~PluginWorker() override;

  // Loads the plug-in and creates its algorithm object on the worker thread;
  // blocks until that is done. False with a one-line reason; call once.
  bool start(const QString& pluginPath, QString* error);

  // A note on a request that takes longer than the run and is worth having
  // only for the request the person stopped at (a check of the circles).
  using Note = std::function<QString()>;
  // The self-test of a finished run, made on the worker thread.
  using Verdict = std::function<TeachVerdict(const TeachRunResult&)>;

  // Queues a run of `image` (shared, not copied: it must not be written to
  // afterwards) with `request`, replacing any request still waiting. `note`,
  // when given, is made after the run's result is delivered, and only when no
  // newer request is waiting then; it comes through `noted`. Returns the
  // request's serial; 0 when the worker did not start. `verdict`, when given,
  // is made the same way (before the note) and comes through `judged`.
  std::uint64_t submit(const RunRequest& request, const cv::Mat& image, Note note = {},
                       Verdict verdict = {});

  // Serial of the newest request submitted (0: none yet).
  std::uint64_t latestSerial() const;

 signals:
  void finished(const hubvalve::TeachRunResult& result);
  void noted(std::uint64_t serial, const QString& text);
  void judged(const hubvalve::TeachVerdict& verdict);

 private:
  struct Job {
    std::uint64_t serial;
    RunRequest request;
    cv::Mat image;
    Note note;
    Verdict verdict;
  };

  void loop(QString pluginPath);
  bool takeJob(Job* job);
  bool newerWaiting() const;

  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<Job> pending_;
  std::uint64_t serial_ = 0;
  bool stopping_ = false;
  // Start-up handshake: set by the worker thread once the object exists or failed.
  bool startDone_ = false;
  bool started_ = false;
  QString startError_;
};

}  // namespace hubvalve

Q_DECLARE_METATYPE(hubvalve::TeachRunResult)
Q_DECLARE_METATYPE(hubvalve::TeachVerdict)
