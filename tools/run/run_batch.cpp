#include "tools/run/run_batch.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <exception>
#include <optional>

#include "finder/store/printable_text.h"
#include "finder/store/taught_view.h"
#include "plugin/channel_conversion.h"
#include "tools/cli/command_line.h"
#include "tools/output/image_file.h"
#include "tools/run/run_self_test.h"
#include "tools/suggest/circle_warnings.h"

namespace hubvalve {

namespace {

void printErr(const QString& line) {
  std::fprintf(stderr, "hubvalve-run: %s\n", printableLine(line).toUtf8().constData());
}

// One finished run, waiting for its turn to be printed.
struct Finished {
  QJsonObject result;
  QVector<LogEntry> log;
  QStringList warnings;
  QString selfTest;  // the self-test's summary; empty when none was made
  bool selfTestNg = false;
};

// Prints finished runs, handed over in job order whichever worker finished first.
class OrderedPrinter {
 public:
  OrderedPrinter(int count, bool quiet) : count_(count), quiet_(quiet) {}

  void print(int index, const Finished& run, BatchCounts* counts) {
    std::fprintf(stdout, "%s\n",
                 QJsonDocument(run.result).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
    const QString name = run.result.value(QStringLiteral("name")).toString();
    if (!quiet_) {
      printWarnings(name, run);
    }
    const bool ok = run.result.value(QStringLiteral("result")).toBool();
    const QString error = run.result.value(QStringLiteral("error")).toString();
    ++counts->runs;
    if (!error.isEmpty()) {
      ++counts->failed;
      printErr(QStringLiteral("%1: failed: %2").arg(name, error));
    } else if (!ok || run.selfTestNg) {
      ++counts->falseRuns;
    }
    if (!run.selfTest.isEmpty() && (!quiet_ || run.selfTestNg)) {
      printErr(QStringLiteral("%1: %2").arg(name, run.selfTest));
    }
    const QString notWritten = run.result.value(QStringLiteral("notWritten")).toString();
    if (!notWritten.isEmpty()) {
      printErr(QStringLiteral("%1: %2").arg(name, notWritten));
    }
    if (count_ > 1 && !quiet_) {
      printErr(QStringLiteral("[%1/%2] %3: %4")
                   .arg(index + 1)
                   .arg(count_)
                   .arg(name, !error.isEmpty() ? QStringLiteral("failed")
                              : !ok            ? QStringLiteral("false")
                              : run.selfTestNg ? QStringLiteral("true, self-test NG")
                                               : QStringLiteral("true")));
    }
  }

 private:
  void printWarnings(const QString& name, const Finished& run) {
    for (const LogEntry& entry : run.log) {
      if (entry.level == QLatin1String("debug") || entry.level == QLatin1String("info")) {
        continue;
      }
      printRunLog(name, entry.level, entry.text, &modeSaid_);
    }
    for (const QString& warning : run.warnings) {
      printErr(QStringLiteral("%1: warning: %2").arg(name, warning));
    }
  }

  int count_;
  bool quiet_;
  QSet<QString> modeSaid_;
};

// Every stored background the runs may read, looked at once before the workers start.
StoredBackgrounds lookAtBackgrounds(const QVector<RunRequest>& runs) {
  StoredBackgrounds backgrounds(QCoreApplication::applicationDirPath());
  for (const RunRequest& request : runs) {
    if (request.ibackground == 1) {
      backgrounds.prefetch(request.backgroundId);
    }
  }
  return backgrounds;
}

// The job entry's further views, each read as a camera image of the teach
// image's size and stored in the model folder; {"name", "image"} for each
// stored, with "error" for one that is not.
QJsonArray storeViews(const RunRequest& request, cv::Size teachSize, const QString& folder) {
  QJsonArray out;
  for (const ViewRequest& v : request.views) {
    TaughtView view;
    view.name = plainViewName(QFileInfo(v.imagePath).completeBaseName().toStdString());
    view.centre = cv::Point2d(v.centre.x(), v.centre.y());
    view.valveAngleDeg = v.valveAngleDeg;
    QJsonObject record{{QStringLiteral("name"), QString::fromStdString(view.name)},
                       {QStringLiteral("image"), v.imagePath}};
    QString error;
    const cv::Mat image = readImage(v.imagePath, &error);
    std::string why;
    if (!image.empty()) {
      convertChannels(image, view.image, ChannelConversion::ToGray);
      if (view.image.empty() || view.image.depth() != CV_8U || view.image.size() != teachSize) {
        error = QStringLiteral("not an 8-bit image of the teach image's size %1x%2")
                    .arg(teachSize.width)
                    .arg(teachSize.height);
      } else if (!writeTaughtView(folder, view, why)) {
        error = QString::fromStdString(why);
      }
    }
    if (!error.isEmpty()) {
      record.insert(QStringLiteral("error"), error);
    }
    out.append(record);
  }
  return out;
}

// The self-test of the model a true run staged in its folder, with the
// stored background the run read; its summary goes to `done` for stderr.
QJsonObject selfTestRun(const RunRequest& request, const cv::Mat& image, const QString& folder,
                        const StoredBackgrounds& backgrounds, Finished* done) {
  cv::Mat background;
  QString error;
  if (request.ibackground == 1 && backgrounds.exists(request.backgroundId)) {
    const cv::Mat stored = readImage(backgrounds.path(request.backgroundId), &error);
    background = stored.empty() ? cv::Mat() : workingGray8(stored);
  }
  const std::optional<ModelSelfTest> test = selfTestModelFolder(folder, image, background, &error);
  done->selfTestNg = !test || !test->ok;
  if (!test) {
    done->selfTest = QStringLiteral("self-test not made: %1").arg(error);
    return QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}};
  }
  done->selfTest = QString::fromStdString(selfTestSummary(*test))
                       .replace(QLatin1Char('\n'), QStringLiteral("\nhubvalve-run:   "));
  return selfTestJson(*test);
}

Finished runOne(IAlgo* algo, const RunRequest& request, const BatchOptions& options,
                const StoredBackgrounds& backgrounds) {
  Finished done;
  RunOutcome outcome;
  QString error;
  QElapsedTimer clock;
  clock.start();
  const cv::Mat image = readImage(request.imagePath, &error);
  const double readMs = clock.nsecsElapsed() / 1e6;
  double runMs = 0.0;
  if (image.empty()) {
    outcome.error = error;
  } else {
    done.warnings = preRunWarnings(request, image.size(), backgrounds);
    SubstituteImageSource source;
    SubstituteParamChannel channel;
    prepareHost(request, image, &source, &channel);
    clock.restart();
    outcome = runCaptured(algo, &source, &channel);
    runMs = clock.nsecsElapsed() / 1e6;
    done.warnings += postRunWarnings(request, outcome);
    done.warnings += teachCircleWarnings(request, image);
  }
  const QString dir = QDir(options.outDir).absoluteFilePath(runName(request));
  OutputOptions output = options.output;
  if (!request.views.isEmpty() && !image.empty()) {
    output.views = [&](const QString& staged) { return storeViews(request, image.size(), staged); };
  }
  if (options.selfTest) {
    output.selfTest = [&](const QString& staged) {
      return selfTestRun(request, image, staged, backgrounds, &done);
    };
  }
  clock.restart();
  done.result = writeRunFiles(request, outcome, done.warnings, dir, output);
  // Where a run's time goes; measured here, so not part of result.json.
  done.result.insert(QStringLiteral("ms"),
                     QJsonObject{{QStringLiteral("read"), readMs},
                                 {QStringLiteral("run"), runMs},
                                 {QStringLiteral("write"), clock.nsecsElapsed() / 1e6}});
  done.log = outcome.log;
  return done;
}

}  // namespace

cv::Mat readImage(const QString& path, QString* error) {
  QString cause;
  const std::optional<QByteArray> bytes = readCommandLineFile(path, kMaxCameraFileBytes, &cause);
  if (!bytes) {
    *error = QStringLiteral("cannot read image %1: %2").arg(path, cause);
    return {};
  }
  const cv::Mat image = decodeImage(*bytes, cv::IMREAD_UNCHANGED, &cause);
  if (image.empty()) {
    *error = QStringLiteral("cannot decode image %1 (%2 bytes): %3")
                 .arg(path)
                 .arg(bytes->size())
                 .arg(cause);
  }
  return image;
}

bool runBatch(const PluginHost& plugin, const QVector<RunRequest>& runs,
              const BatchOptions& options, BatchCounts* counts, QString* error) {
  QElapsedTimer clock;
  clock.start();
  const int workers = std::max(1, std::min(options.workers, static_cast<int>(runs.size())));
  std::vector<IAlgo*> algos;
  for (int i = 0; i < workers; ++i) {
    IAlgo* algo = plugin.create(error);
    if (!algo) {
      for (IAlgo* made : algos) {
        plugin.destroy(made);
      }
      return false;
    }
    SubstituteParamRegistry registry;
    algo->declareParameters(nullptr, &registry);  // as the host does before the first run
    algos.push_back(algo);
  }
  const StoredBackgrounds backgrounds = lookAtBackgrounds(runs);
  // The workers are the parallelism: OpenCV's own thread pool on top of them
  // would only oversubscribe the cores. Every function the plug-in calls
  // gives the same pixels on any number of threads.
  const int openCvThreads = cv::getNumThreads();
  if (workers > 1) {
    cv::setNumThreads(1);
    // OpenCV builds its matrix-expression machinery (Mat::zeros, Mat::ones)
    // on first use; build it here, before the workers race to it (its codec
    // list is built under finder/store/image_codec's one-time load).
    const cv::Mat warm = cv::Mat::zeros(1, 1, CV_8UC1);
  }
  OrderedPrinter printer(runs.size(), options.quiet);
  runInJobOrder<Finished>(
      runs.size(), workers,
      [&](int worker, int i) {
        Finished done;
        try {
          done = runOne(algos[worker], runs[i], options, backgrounds);
        } catch (const std::exception& e) {
          // Out of memory around the run: this run fails, the others go on.
          done.result = QJsonObject{{QStringLiteral("name"), runName(runs[i])},
                                    {QStringLiteral("image"), runs[i].imagePath},
                                    {QStringLiteral("result"), false},
                                    {QStringLiteral("error"), QString::fromLocal8Bit(e.what())}};
        }
        return done;
      },
      [&](int i, Finished& done) { printer.print(i, done, counts); });
  for (IAlgo* algo : algos) {
    plugin.destroy(algo);
  }
  cv::setNumThreads(openCvThreads);
  if (runs.size() > 1) {
    printErr(QStringLiteral("%1 runs: %2 true, %3 false, %4 failed in %5 s")
                 .arg(counts->runs)
                 .arg(counts->runs - counts->falseRuns - counts->failed)
                 .arg(counts->falseRuns)
                 .arg(counts->failed)
                 .arg(clock.elapsed() / 1000.0, 0, 'f', 2));
  }
  return true;
}

}  // namespace hubvalve
