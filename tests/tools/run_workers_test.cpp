// hubvalve-run's workers with the real plug-in: -j 4 gives the same results as
// one worker, in the same order. Labelled concurrency, so the sanitizer script
// also runs it under ThreadSanitizer (a report there fails the child's exit code).
#include <gtest/gtest.h>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

namespace {

struct Finished {
  int code = -1;
  QList<QJsonObject> results;
  QString stderrText;
};

Finished runSampleJob(const QString& out, const QString& workers) {
  QProcess process;
  process.start(QStringLiteral(HUBVALVE_RUN_PATH),
                {"--job", QDir(HUBVALVE_SAMPLES_DIR).filePath("job.json"), "--out", out,
                 "--outputs", "json,image,templates,model", "-j", workers});
  Finished done;
  if (!process.waitForFinished(300000) || process.exitStatus() != QProcess::NormalExit) {
    return done;
  }
  done.code = process.exitCode();
  done.stderrText = QString::fromUtf8(process.readAllStandardError());
  for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
    QJsonObject result = QJsonDocument::fromJson(line).object();
    if (!result.isEmpty()) {
      result.remove("ms");      // times differ from run to run
      result.remove("outDir");  // and so do the folders here
      done.results << result;
    }
  }
  return done;
}

TEST(RunWorkers, FourWorkersGiveTheSingleWorkerResultsInJobOrder) {
  QTemporaryDir dir;
  const Finished one = runSampleJob(dir.filePath("one"), "1");
  const Finished four = runSampleJob(dir.filePath("four"), "4");
  ASSERT_EQ(one.code, 0) << one.stderrText.toStdString();
  ASSERT_EQ(four.code, 0) << four.stderrText.toStdString();
  ASSERT_EQ(one.results.size(), 4);
  EXPECT_EQ(four.results, one.results);
}

}  // namespace
