// Separate binary: the first test must start in a fresh process, so that the
// first registration of the strip's trig tables happens inside the race.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QDir>
#include <QFile>
#include <QPointF>
#include <QTemporaryDir>

#include "background/run_random.h"
#include "find_plugin/valve_find_algo.h"
#include "fuzz/find_case.h"
#include "fuzz/run_case.h"
#include "tests/robust/test_application.h"
#include "tests/support/sample_wheels.h"

namespace hubvalve {
namespace {

const auto* const kApp = ::testing::AddGlobalTestEnvironment(new TestApplication(true));

constexpr int kThreads = 8;

// Every mode and image kind, half of them through the background branch. That
// branch draws from the run's own generator, restarted at every run, so its
// result is the same on every thread and every repeat.
std::vector<RunCase> raceCases() {
  std::vector<RunCase> cases;
  const int types[] = {CV_8UC1, CV_8UC3, CV_8UC4};
  for (uint32_t k = 0; k < 10; ++k) {
    // Valve angle (seed >> 8) walks the turn; the low bits move hub and spoke count.
    RunCase c = wheelCase(480, 640, types[k % 3], (k * 41u) << 8 | k);
    if (k % 4 == 3) {
      c.flagCircle = 1;  // spoke-only mode
    }
    c.ibackground = k % 3 == 2 ? 0 : 1;
    c.ifClasify = k % 2;
    cases.push_back(c);
  }
  return cases;
}

struct Outcome {
  bool result = false;
  bool folded = false;  // the background branch delivered its weight image
  QByteArray outputs;
};

Outcome runOnce(const RunCase& c) {
  SubstituteParamChannel channel;
  Outcome o;
  o.result = runCaseOnce(c, channel);
  o.folded = !channel.outputs.value("weightMat").value<cv::Mat>().empty();
  o.outputs = fingerprintOutputs(channel);
  return o;
}

// Starts kThreads threads together; thread t calls body(t).
template <typename Body>
void runTogether(Body body) {
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) {
        std::this_thread::yield();
      }
      body(t);
    });
  }
  go = true;
  for (std::thread& th : threads) {
    th.join();
  }
}

// The same case run again after the thread's generator has moved on: every run
// restarts its draws, so the outputs must be the same.
bool independentOfRandomDraws(const RunCase& c, const Outcome& reference) {
  for (int i = 0; i < 1000; ++i) {
    hubvalve::runRandom().next();
  }
  return runOnce(c).outputs == reference.outputs;
}

TEST(RunConcurrency, EightAlgorithmObjectsAgreeWithSingleThreadedRuns) {
  const std::vector<RunCase> cases = raceCases();
  constexpr int kRounds = 2;
  const size_t n = cases.size();
  // seen[t][r * n + i]: thread t's outcome of case i in round r.
  std::vector<std::vector<Outcome>> seen(kThreads, std::vector<Outcome>(kRounds * n));
  runTogether([&](int t) {
    for (int r = 0; r < kRounds; ++r) {
      for (size_t j = 0; j < n; ++j) {
        const size_t i = (j + static_cast<size_t>(t)) % n;  // threads start on different cases
        seen[t][r * n + i] = runOnce(cases[i]);
      }
    }
  });
  int folded = 0;
  for (size_t i = 0; i < n; ++i) {
    const Outcome reference = runOnce(cases[i]);
    EXPECT_TRUE(reference.result) << "case " << i;
    ASSERT_TRUE(independentOfRandomDraws(cases[i], reference)) << "case " << i;
    folded += reference.folded ? 1 : 0;
    for (int t = 0; t < kThreads; ++t) {
      for (int r = 0; r < kRounds; ++r) {
        const Outcome& o = seen[t][r * n + i];
        EXPECT_EQ(o.result, reference.result) << "case " << i << " thread " << t;
        EXPECT_TRUE(o.outputs == reference.outputs) << "case " << i << " thread " << t;
      }
    }
  }
  EXPECT_EQ(folded, 4);  // the branch ran to the end in the odd cases with a background: 1, 3, 7, 9
}

// One find on a sample view with the find plug-in's object `algo`; the run's result.
bool findOn(ValveFindAlgo& algo, const hubvalve_test::SampleView& view, const QString& library,
            SubstituteParamChannel& channel) {
  SubstituteImageSource source;
  source.record.name = QStringLiteral("wheel");
  source.record.image = view.gray;
  channel.inputs["center"] = QPointF(view.centre.x, view.centre.y);
  channel.inputs["modelDir"] = library;
  channel.inputs["model"] = QString();
  return algo.run(&source, &channel);
}

struct FindOutcome {
  bool result = false;
  QByteArray outputs;
};

FindOutcome findOnce(ValveFindAlgo& algo, const hubvalve_test::SampleView& view,
                     const QString& library) {
  SubstituteParamChannel channel;
  FindOutcome o;
  o.result = findOn(algo, view, library, channel);
  o.outputs = fingerprintOutputs(channel);
  return o;
}

// Both plug-ins at once: each thread owns a find object (its library loaded in
// the race) and interleaves finds on the turned sample wheels with teach runs.
TEST(RunConcurrency, BothPluginsOnEightThreadsAgreeWithSingleThreadedRuns) {
  const std::vector<RunCase> cases = raceCases();
  const std::vector<hubvalve_test::SampleView> views =
      hubvalve_test::loadSampleViews(QStringLiteral(HUBVALVE_SAMPLE_VIEWS));
  ASSERT_EQ(views.size(), 8u);
  const QString library = QStringLiteral(HUBVALVE_SAMPLE_LIBRARY);
  std::vector<std::vector<Outcome>> taught(kThreads, std::vector<Outcome>(cases.size()));
  std::vector<std::vector<FindOutcome>> found(kThreads, std::vector<FindOutcome>(views.size()));
  runTogether([&](int t) {
    ValveFindAlgo algo;
    for (size_t j = 0; j < views.size(); ++j) {
      const size_t i = (j + static_cast<size_t>(t)) % views.size();
      found[t][i] = findOnce(algo, views[i], library);
      if (i < cases.size()) {
        taught[t][i] = runOnce(cases[i]);
      }
    }
  });
  ValveFindAlgo reference;
  for (size_t i = 0; i < views.size(); ++i) {
    const FindOutcome expected = findOnce(reference, views[i], library);
    EXPECT_TRUE(expected.result) << "view " << i;
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_EQ(found[t][i].result, expected.result) << "view " << i << " thread " << t;
      EXPECT_TRUE(found[t][i].outputs == expected.outputs) << "view " << i << " thread " << t;
    }
  }
  for (size_t i = 0; i < views.size() && i < cases.size(); ++i) {
    const Outcome expected = runOnce(cases[i]);
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_TRUE(taught[t][i].outputs == expected.outputs) << "case " << i << " thread " << t;
    }
  }
}

bool copyModel(const QString& from, const QString& to) {
  if (!QDir().mkpath(to)) {
    return false;
  }
  for (const char* file : {"result.json", "valveTemplate.png", "barTemplate.png", "baseImage.tiff",
                           "weightMat.tiff", "image.png"}) {
    if (!QFile::copy(from + '/' + QLatin1String(file), to + '/' + QLatin1String(file))) {
      return false;
    }
  }
  return true;
}

// A line's library updated while it inspects: one model folder rewritten in
// place, file by file, and swapped whole, while eight objects keep finding.
// Every run either finds (all outputs published) or refuses (none published);
// none crashes, hangs or races.
TEST(RunConcurrency, AModelFolderReplacedWhileFindsRunNeverBreaksARun) {
  const std::vector<hubvalve_test::SampleView> views =
      hubvalve_test::loadSampleViews(QStringLiteral(HUBVALVE_SAMPLE_VIEWS));
  ASSERT_EQ(views.size(), 8u);
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  const QString source = QStringLiteral(HUBVALVE_SAMPLE_LIBRARY);
  const QString library = scratch.filePath("library");
  ASSERT_TRUE(copyModel(source + "/wheel-1-4spokes", library + "/wheel-1-4spokes"));
  ASSERT_TRUE(copyModel(source + "/wheel-2-5spokes", library + "/wheel-2-5spokes"));
  std::atomic<bool> done{false};
  std::atomic<int> started{0};
  std::mutex faultMutex;
  std::string fault;  // the first inconsistent run, for the failure message
  std::thread writer([&] {
    while (started.load() < kThreads) {
      std::this_thread::yield();
    }
    const QString target = library + "/wheel-2-5spokes";
    for (int k = 0; k < 6; ++k) {
      const QString from = source + (k % 2 ? "/wheel-2-5spokes" : "/wheel-3-7spokes");
      if (k % 3 == 2) {
        // Rewritten in place, file by file: runs may read a mix of two models.
        for (const QString& file : QDir(from).entryList(QDir::Files)) {
          QFile::remove(target + '/' + file);
          QFile::copy(from + '/' + file, target + '/' + file);
        }
      } else {
        // Swapped whole: for a moment there is no such folder.
        const QString staged = scratch.filePath(QStringLiteral("staged-%1").arg(k));
        copyModel(from, staged);
        QDir(target).removeRecursively();
        QDir().rename(staged, target);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    done = true;
  });
  runTogether([&](int t) {
    ValveFindAlgo algo;
    for (int i = 0; !done.load() || i < 2; ++i) {
      const hubvalve_test::SampleView& view = views[(i + t) % 4];
      SubstituteParamChannel channel;
      const bool result = findOn(algo, view, library, channel);
      if (!findOutcomeConsistent(result, channel, view.gray.size())) {
        std::lock_guard<std::mutex> lock(faultMutex);
        if (fault.empty()) {
          fault = "thread " + std::to_string(t) + " run " + std::to_string(i) + ": result " +
                  (result ? "true" : "false") + ", published " +
                  channel.outputKeysPublished().join(',').toStdString();
        }
      }
      if (i == 0) {
        ++started;
      }
    }
  });
  writer.join();
  EXPECT_TRUE(fault.empty()) << fault;
}

}  // namespace
}  // namespace hubvalve
