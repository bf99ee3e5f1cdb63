// Separate binary: find objects made and run on eight threads at once in a
// fresh process, before anything asked Qt for the program's folder. Labelled
// concurrency, so the sanitizer script runs it under ThreadSanitizer.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointF>

#include <atomic>
#include <thread>
#include <vector>

#include "find_plugin/valve_find_algo.h"
#include "tests/support/sample_wheels.h"
#include "tools/host/substitute_host.h"

namespace hubvalve {
namespace {

TEST(FindStartRace, ObjectsMadeOnEightThreadsAtOnceAgree) {
  static int argc = 1;
  static char name[] = "hubvalve_find_start_race_test";
  static char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  const std::vector<hubvalve_test::SampleView> views =
      hubvalve_test::loadSampleViews(QStringLiteral(HUBVALVE_SAMPLE_VIEWS));
  ASSERT_FALSE(views.empty());
  // The sample models name station background 1: every run asks for the
  // program's folder to look it up, all at once.
  const QString library = QStringLiteral(HUBVALVE_SAMPLE_LIBRARY);
  constexpr int kThreads = 8;
  std::atomic<bool> go{false};
  std::vector<QString> models(kThreads);
  std::vector<int> results(kThreads, -1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) {
        std::this_thread::yield();
      }
      ValveFindAlgo algo;
      SubstituteImageSource source;
      SubstituteParamChannel channel;
      source.record.name = QStringLiteral("wheel");
      source.record.image = views[0].gray;
      channel.inputs["center"] = QPointF(views[0].centre.x, views[0].centre.y);
      channel.inputs["modelDir"] = library;
      channel.inputs["model"] = QString();
      results[t] = algo.run(&source, &channel) ? 1 : 0;
      models[t] = channel.outputs.value("model").toString();
    });
  }
  go = true;
  for (std::thread& th : threads) {
    th.join();
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(results[t], 1) << t;
    EXPECT_EQ(models[t], views[0].model) << t;
  }
}

}  // namespace
}  // namespace hubvalve
