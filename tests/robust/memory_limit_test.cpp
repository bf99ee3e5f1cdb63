// Both plug-ins and the programs under an address-space limit (ulimit -v), on
// a camera image whose buffers do not fit and on decompression bombs: every
// run ends with an exit code and its line, never with a signal or an abort.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <opencv2/imgcodecs.hpp>

#include <vector>

#include "tests/support/crafted_images.h"

namespace {

// From the least limit the programs are meant to survive up to one where the
// 10000x10000 image's buffers fit in part: each fails at another allocation.
constexpr int kLimitsMb[] = {512, 1024, 1536};

class MemoryLimit : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(HUBVALVE_SANITIZED)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit under ulimit -v";
#endif
    ASSERT_TRUE(dir_.isValid());
    // A blank 100 MP image is a 100 KB PNG: a camera image as large as a model may declare.
    ASSERT_TRUE(cv::imwrite(path("big.png").toStdString(), cv::Mat(10000, 10000, CV_8UC1, 40),
                            {cv::IMWRITE_PNG_COMPRESSION, 9}));
    write("png-bomb.png", hubvalve_test::grayPng(32768, 32768, 1));
    write("tiff-bomb.tif",
          hubvalve_test::grayTiff(30000, 30000, 122, 9000) + QByteArray(9000, '\0'));
    copyLibraryAt10000();
  }

  QString path(const char* name) const {
    return dir_.filePath(QLatin1String(name));
  }

  void write(const char* name, const QByteArray& bytes) {
    QFile file(path(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }

  // The sample library, each model declaring the big image's size.
  void copyLibraryAt10000() {
    const QDir from(QStringLiteral(HUBVALVE_SAMPLE_LIBRARY));
    for (const QString& model : from.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("lib/") + model));
      for (const QString& file : QDir(from.filePath(model)).entryList(QDir::Files)) {
        const QString target = dir_.filePath(QStringLiteral("lib/%1/%2").arg(model, file));
        ASSERT_TRUE(QFile::copy(from.filePath(model + "/" + file), target));
        if (file == QLatin1String("result.json")) {
          QFile json(target);
          ASSERT_TRUE(json.open(QIODevice::ReadWrite));
          QJsonObject root = QJsonDocument::fromJson(json.readAll()).object();
          root[QStringLiteral("imageSize")] = QJsonArray{10000, 10000};
          json.resize(0);
          json.write(QJsonDocument(root).toJson());
        }
      }
    }
  }

  // The program under `limitMb` of address space; the exit code, or -1 for a
  // signal or an abort, and what it printed.
  struct Ended {
    int code = -1;
    QString output;
  };
  Ended runLimited(int limitMb, const QString& program, const QStringList& args) const {
    QProcess process;
    process.setWorkingDirectory(dir_.path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    QStringList shellArgs{QStringLiteral("-c"),
                          QStringLiteral("ulimit -v %1 && exec \"$0\" \"$@\"").arg(limitMb * 1024),
                          program};
    process.start(QStringLiteral("/bin/sh"), shellArgs + args);
    Ended ended;
    // Only a guard against a hang: a run takes seconds.
    if (process.waitForFinished(600000) && process.exitStatus() == QProcess::NormalExit) {
      ended.code = process.exitCode();
    }
    ended.output = QString::fromUtf8(process.readAll());
    return ended;
  }

  QTemporaryDir dir_;
};

struct Line {
  const char* label;
  QString program;
  QStringList args;  // the image is appended
};

std::vector<Line> lines(const QString& library) {
  const QString run = QStringLiteral(HUBVALVE_RUN_PATH);
  return {
      {"teach line",
       run,
       {"--center", "5000,5000", "--roi", "5500,5000,40", "--bar-roi", "5000,5300,60", "--bar-num",
        "5"}},
      {"find plug-in on the generic line",
       run,
       {"--plugin", FIND_PLUGIN_PATH, "--set", "modelDir=" + library}},
      {"hubvalve-find", QStringLiteral(HUBVALVE_FIND_PATH), {"--models", library}},
  };
}

TEST_F(MemoryLimit, EveryLineEndsWithAnExitCodeAtEveryLimit) {
  for (const Line& line : lines(path("lib"))) {
    for (const int limitMb : kLimitsMb) {
      SCOPED_TRACE(std::string(line.label) + " under " + std::to_string(limitMb) + " MB");
      const Ended ended = runLimited(limitMb, line.program, line.args + QStringList{"big.png"});
      EXPECT_GE(ended.code, 0) << ended.output.toStdString();
      EXPECT_FALSE(ended.output.contains(QLatin1String("terminate called")));
    }
  }
}

// Refused from the header before any pixel buffer: the least limit is enough.
TEST_F(MemoryLimit, BombsAreRefusedFromTheirHeadersUnderTheLeastLimit) {
  for (const Line& line : lines(path("lib"))) {
    for (const char* bomb : {"png-bomb.png", "tiff-bomb.tif"}) {
      SCOPED_TRACE(std::string(line.label) + " on " + bomb);
      const Ended ended = runLimited(kLimitsMb[0], line.program, line.args + QStringList{bomb});
      EXPECT_EQ(ended.code, 1) << ended.output.toStdString();
      EXPECT_TRUE(ended.output.contains(QLatin1String(", more than 100000000 pixels")))
          << ended.output.toStdString();
    }
  }
}

}  // namespace
