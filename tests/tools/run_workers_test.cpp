// hubvalve-run's workers with the real plug-in: -j 4 gives the same results as
// one worker, in the same order. Labelled concurrency, so the sanitizer script
// also runs it under ThreadSanitizer (a report there fails the child's exit code).
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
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

QByteArray fileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every teach run starts the robust fit's draws afresh, so the model files of an
// image are the same bytes with one worker, with eight, and on a repeat: no
// run's draws depend on the runs before it or beside it.
TEST(RunWorkers, EightWorkersWriteTheSingleWorkerModelBytesOnEveryRun) {
  QTemporaryDir dir;
  const QStringList outs = {dir.filePath("one"), dir.filePath("eight"), dir.filePath("again")};
  const QStringList workers = {"1", "8", "8"};
  for (int i = 0; i < outs.size(); ++i) {
    const Finished done = runSampleJob(outs[i], workers[i]);
    ASSERT_EQ(done.code, 0) << done.stderrText.toStdString();
  }
  const QStringList models = QDir(outs[0]).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  ASSERT_EQ(models.size(), 4);
  int compared = 0;
  for (const QString& model : models) {
    for (const char* file :
         {"baseImage.tiff", "weightMat.tiff", "valveTemplate.png", "barTemplate.png"}) {
      const QString relative = model + "/" + file;
      const QByteArray reference = fileBytes(outs[0] + "/" + relative);
      if (reference.isEmpty()) {
        continue;
      }
      ++compared;
      EXPECT_TRUE(fileBytes(outs[1] + "/" + relative) == reference) << relative.toStdString();
      EXPECT_TRUE(fileBytes(outs[2] + "/" + relative) == reference) << relative.toStdString();
    }
  }
  EXPECT_GE(compared, 8);
}

}  // namespace
