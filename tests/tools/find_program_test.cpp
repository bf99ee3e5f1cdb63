// hubvalve-find as a program, on the taught sample library: what it prints, the
// files it writes, and the exit code and one-line cause of every input error.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <opencv2/imgcodecs.hpp>

#include "tests/support/program_run.h"

namespace {

using hubvalve_test::Finished;

class FindProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    writeFile("broken.png", "not a picture");
    writeFile("bad.json", R"({"images": ["a.png",)");
    writeFile("unknown-key.json", R"({"images": ["a.png"], "centre": [1, 2]})");
    writeFile("no-images.json", R"({"models": "lib", "images": []})");
    writeFile("twice.json", R"({"images": ["x/a.png", "y/a.png"]})");
    writeFile("plain", "");
    ASSERT_TRUE(cv::imwrite(path("small.png").toStdString(), cv::Mat(300, 400, CV_8UC1, 40)));
    ASSERT_TRUE(cv::imwrite(path("deep.png").toStdString(), cv::Mat(768, 1024, CV_16UC1, 40)));
  }

  QString path(const char* name) const { return dir_.filePath(QLatin1String(name)); }

  void writeFile(const char* name, const QByteArray& content) {
    QFile file(path(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
  }

  // {dir}, {lib} and {samples} in the arguments stand for the temporary folder,
  // the taught sample library and the samples folder.
  Finished run(const QStringList& args) const {
    QStringList expanded;
    for (QString a : args) {
      a.replace(QLatin1String("{dir}"), dir_.path());
      a.replace(QLatin1String("{lib}"), QLatin1String(HUBVALVE_SAMPLE_LIBRARY));
      a.replace(QLatin1String("{samples}"), QLatin1String(HUBVALVE_SAMPLES_DIR));
      expanded << a;
    }
    return hubvalve_test::runProgram(QStringLiteral(HUBVALVE_FIND_PATH), expanded, dir_.path());
  }

  QTemporaryDir dir_;
};

TEST_F(FindProgram, InputErrorsExitWithTwoAndOneLineCause) {
  const QString wheel = QStringLiteral("{samples}/wheel-2-5spokes.png");
  const struct Case {
    QStringList args;
    const char* cause;  // the stderr line contains it
  } cases[] = {
      {{wheel}, "no model library: give --models LIB"},
      {{"--models", "{lib}"}, "expected at least one image"},
      {{"--models", "{lib}", "--bogus", wheel}, "Unknown option 'bogus'"},
      {{"--models", "{lib}", "nope.png"}, "image not found"},
      {{"--models", "{lib}", "--center", "1;2", wheel}, "bad value for --center"},
      {{"--models", "{dir}/nowhere", wheel}, "does not exist"},
      {{"--models", "{dir}/plain", wheel}, "is not a folder"},
      {{"--models", "{samples}", wheel}, "holds no usable model"},
      {{"--models", "{lib}", "--model", "wheel-9", wheel}, "holds no model \"wheel-9\""},
      {{"--models", "{lib}", "broken.png"}, "cannot read image"},
      {{"--models", "{lib}", "deep.png"}, "image is not 8-bit"},
      {{"--models", "{lib}", "small.png"}, "taught on 1024x768 images, this image is 400x300"},
      {{"--models", "{lib}", "--background", "small.png", wheel}, "is not a 1024x768 image"},
      {{"--job", "bad.json", "--models", "{lib}"}, "is not a JSON object"},
      {{"--job", "unknown-key.json", "--models", "{lib}"}, "unknown key \"centre\""},
      {{"--job", "no-images.json"}, "\"images\" must be a non-empty list"},
      {{"--job", "twice.json", "--models", "{lib}"}, "two images named \"a\""},
      {{"--job", "bad.json", wheel}, "--job takes no image"},
  };
  for (const Case& c : cases) {
    const Finished done = run(c.args);
    EXPECT_EQ(done.code, 2) << c.args.join(' ').toStdString();
    EXPECT_FALSE(done.stderrLines.isEmpty()) << c.args.join(' ').toStdString();
    EXPECT_TRUE(done.stderrLines.join('\n').contains(QLatin1String(c.cause)))
        << c.args.join(' ').toStdString() << ": " << done.stderrLines.join('\n').toStdString();
  }
}

// An input error on one image leaves the others running.
TEST_F(FindProgram, ABadImageAmongGoodOnesStillPrintsTheOthers) {
  const Finished done = run({"--models", "{lib}", "--model", "wheel-2-5spokes", "broken.png",
                             "{samples}/wheel-2-5spokes.png"});
  EXPECT_EQ(done.code, 2);
  ASSERT_EQ(done.stdoutLines.size(), 1);
  EXPECT_EQ(QJsonDocument::fromJson(done.stdoutLines[0].toUtf8()).object().value("name"),
            "wheel-2-5spokes");
}

}  // namespace
