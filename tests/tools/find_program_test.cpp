// hubvalve-find as a program, on the taught sample library: what it prints, the
// files it writes, and the exit code and one-line cause of every input error.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/sample_wheels.h"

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
    ASSERT_TRUE(QDir(dir_.path()).mkpath("empty"));
    ASSERT_TRUE(cv::imwrite(path("small.png").toStdString(), cv::Mat(300, 400, CV_8UC1, 40)));
    ASSERT_TRUE(cv::imwrite(path("large.png").toStdString(), cv::Mat(1536, 2048, CV_8UC1, 40)));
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

// Found before any image is searched: nothing runs.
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
      {{"--models", "{lib}", "{dir}/empty"}, "no images (png, bmp, jpg, tif) in folder"},
      {{"--models", "{lib}", "--center", "1;2", wheel}, "bad value for --center"},
      {{"--models", "{dir}/nowhere", wheel}, "does not exist"},
      {{"--models", "{dir}/plain", wheel}, "is not a folder"},
      {{"--models", "{samples}", wheel}, "holds no usable model"},
      {{"--models", "{lib}", "--model", "wheel-9", wheel}, "holds no model \"wheel-9\""},
      {{"--job", "bad.json", "--models", "{lib}"}, "is not a JSON object"},
      {{"--job", "unknown-key.json", "--models", "{lib}"}, "unknown key \"centre\""},
      {{"--job", "no-images.json"}, "\"images\" must be a non-empty list"},
      {{"--job", "twice.json", "--models", "{lib}"}, "two images named \"a\""},
      {{"--job", "bad.json", wheel}, "--job takes no image"},
      {{"--models", "{lib}", "--scale-tolerance", "0.5", wheel}, "bad value for --scale-tolerance"},
      {{"--models", "{lib}", "--scale-tolerance", "3%", wheel}, "bad value for --scale-tolerance"},
      {{"--models", "{lib}", "-j", "0", wheel}, "bad value for -j"},
      {{"--models", "{lib}", "--add-view", wheel},
       "--add-view takes one image, its --model and its hub's --center"},
      {{"--models", "{lib}", "--model", "wheel-2-5spokes", "--add-view", wheel, wheel, "--center",
        "508,406"},
       "--add-view takes one image"},
      {{"--models", "{lib}", "--valve-angle", "10", wheel}, "--valve-angle goes with --add-view"},
      {{"--models", "{lib}", "--add-view", "--valve-angle", "north", wheel},
       "bad value for --valve-angle"},
      {{"--models", "{lib}", "--background", "nope.BMP", wheel}, "background not found: "},
      // A station image no model of the search fits would make every image unusable.
      {{"--models", "{lib}", "--background", "small.png", wheel},
       "background {dir}/small.png is 400x300, but the models were taught on 1024x768 images"},
      {{"--models", "{lib}", "--model", "wheel-2-5spokes", "--background", "small.png", wheel},
       "but model \"wheel-2-5spokes\" was taught on 1024x768 images"},
      {{"--models", "{lib}", "--background", "broken.png", wheel},
       "cannot be read as an 8-bit image"},
      // Two images of one name would write one folder: the second would replace the first.
      {{"--models", "{lib}", "--out", "found", wheel, "{dir}/x/wheel-2-5spokes.png"},
       "two images would share the output folder \"wheel-2-5spokes\""},
  };
  ASSERT_TRUE(QDir(dir_.path()).mkpath("x"));
  ASSERT_TRUE(QFile::copy(QStringLiteral(HUBVALVE_SAMPLES_DIR "/wheel-2-5spokes.png"),
                          path("x/wheel-2-5spokes.png")));
  for (const Case& c : cases) {
    const Finished done = run(c.args);
    EXPECT_EQ(done.code, 2) << c.args.join(' ').toStdString();
    EXPECT_FALSE(done.stderrLines.isEmpty()) << c.args.join(' ').toStdString();
    const QString cause = QString::fromLatin1(c.cause).replace(QLatin1String("{dir}"), dir_.path());
    EXPECT_TRUE(done.stderrLines.join('\n').contains(cause))
        << c.args.join(' ').toStdString() << ": " << done.stderrLines.join('\n').toStdString();
  }
}

// -j 4 prints what -j 1 prints, line by line in job order, with a progress
// line per image and a closing summary by verdict and reason on stderr.
TEST_F(FindProgram, WorkersGiveTheAnswersOfOneInJobOrderWithProgressAndSummary) {
  ASSERT_TRUE(QDir(dir_.path()).mkpath("lib"));
  for (const char* model : {"wheel-1-4spokes", "wheel-2-5spokes", "wheel-4-10spokes"}) {
    ASSERT_TRUE(QFile::link(QStringLiteral(HUBVALVE_SAMPLE_LIBRARY "/") + model,
                            path("lib") + '/' + model));
  }
  // Every view of the samples, the untaught wheel-3 and an unreadable image.
  QStringList images;
  for (const hubvalve_test::SampleView& view :
       hubvalve_test::loadSampleViews(QStringLiteral(HUBVALVE_SAMPLE_VIEWS))) {
    images << view.file;
  }
  images << QStringLiteral("{samples}/wheel-3-7spokes.png") << QStringLiteral("broken.png");
  const Finished one = run(QStringList{"--models", "lib", "--out", "one"} + images);
  const Finished four = run(QStringList{"--models", "lib", "--out", "four", "-j", "4"} + images);
  EXPECT_EQ(one.code, 1);
  EXPECT_EQ(four.code, 1);
  ASSERT_EQ(one.stdoutLines.size(), images.size());
  EXPECT_EQ(four.stdoutLines, one.stdoutLines);
  const int n = images.size();
  int notFound = 0;
  for (int i = 0; i < n; ++i) {
    const QJsonObject line = QJsonDocument::fromJson(one.stdoutLines[i].toUtf8()).object();
    const QString name = line.value("name").toString();
    EXPECT_EQ(QFileInfo(images[i]).completeBaseName(), name) << "job order";
    const QString progress =
        QStringLiteral("hubvalve-find: [%1/%2] %3: ").arg(i + 1).arg(n).arg(name);
    EXPECT_EQ(four.stderrLines.filter(progress).size(), 1) << progress.toStdString();
    notFound += line.value("verdict") != "found";
  }
  const QString summary = four.stderrLines.last();
  EXPECT_TRUE(summary.startsWith(QStringLiteral("hubvalve-find: %1 images: ").arg(n)))
      << summary.toStdString();
  EXPECT_TRUE(summary.contains("not a taught type")) << summary.toStdString();
  EXPECT_TRUE(summary.contains("image unusable 1")) << summary.toStdString();
  EXPECT_GE(notFound, 2);
  EXPECT_TRUE(run(QStringList{"--models", "lib", "-q"} + images).stderrLines.filter("] ").isEmpty())
      << "--quiet keeps no progress line";
}

// An image that cannot be searched gets its line with the cause and exit code 1;
// the others still run.
TEST_F(FindProgram, AnImageThatCannotBeSearchedGetsItsCauseAndTheOthersRun) {
  const QString wheel = QStringLiteral("{samples}/wheel-2-5spokes.png");
  const struct Case {
    QStringList args;
    const char* cause;  // in the image's "error" and on stderr
  } cases[] = {
      {{"broken.png"}, "cannot read image"},
      {{"deep.png"}, "image is not 8-bit"},
      {{"small.png"}, "taught on 1024x768 images, this image is 400x300"},
      // Refused from its header: no model of the library could use its pixels.
      {{"large.png"},
       "declares 2048x1536, more than 786432 pixels, the largest image the library was taught on"},
  };
  for (const Case& c : cases) {
    const bool bad = c.args.size() == 1;
    QStringList args{"--models", "{lib}", "--model", "wheel-2-5spokes", "--center", "508,406"};
    args << c.args << wheel;
    const Finished done = run(args);
    const std::string what = c.args.join(' ').toStdString();
    EXPECT_EQ(done.code, 1) << what;
    EXPECT_TRUE(done.stderrLines.join('\n').contains(QLatin1String(c.cause)))
        << what << ": " << done.stderrLines.join('\n').toStdString();
    ASSERT_EQ(done.stdoutLines.size(), bad ? 2 : 1) << what;
    const QJsonObject first = QJsonDocument::fromJson(done.stdoutLines[0].toUtf8()).object();
    EXPECT_TRUE(first.value("model").isNull()) << what;
    EXPECT_TRUE(first.value("error").toString().contains(QLatin1String(c.cause))) << what;
    if (bad) {
      const QJsonObject second = QJsonDocument::fromJson(done.stdoutLines[1].toUtf8()).object();
      EXPECT_EQ(second.value("model"), "wheel-2-5spokes") << what;
    }
  }
}

// The turned sample wheels through the sample job: recognised among the taught
// library, every key of the line, and the files written per image.
TEST_F(FindProgram, FindsEveryTurnedSampleWheelAndWritesItsFiles) {
  const std::vector<hubvalve_test::SampleView> views =
      hubvalve_test::loadSampleViews(QStringLiteral(HUBVALVE_SAMPLE_VIEWS));
  ASSERT_EQ(views.size(), 8u);
  const Finished done = run({"--job", QStringLiteral(HUBVALVE_SAMPLE_VIEWS "/find.json"),
                             "--models", "{lib}", "--out", "out", "--report"});
  ASSERT_EQ(done.code, 0) << done.stderrLines.join('\n').toStdString();
  ASSERT_EQ(done.stdoutLines.size(), 8);
  for (size_t i = 0; i < views.size(); ++i) {
    const QJsonObject line = QJsonDocument::fromJson(done.stdoutLines[i].toUtf8()).object();
    const std::string what = views[i].file.toStdString();
    EXPECT_EQ(line.value("model").toString(), views[i].model) << what;
    EXPECT_LT(std::abs(hubvalve_test::angleDiffDeg(line.value("valveAngle").toDouble(),
                                                   views[i].valveAngleDeg)),
              0.5)
        << what;
    EXPECT_NEAR(line.value("valveColumn").toDouble(), line.value("valveAngle").toDouble() * 10.0,
                1e-6)
        << what;
    EXPECT_EQ(line.value("centerSource").toString(), "refined") << what;
    EXPECT_EQ(line.value("scores").toObject().size(), 4) << what;
    // Penalised models of other spoke counts once printed -1.8 here.
    for (const QJsonValue& s : line.value("scores").toObject()) {
      EXPECT_GE(s.toDouble(), -1.0) << what;
      EXPECT_LE(s.toDouble(), 1.0) << what;
    }
    EXPECT_FALSE(line.value("runnerUp").toString().isEmpty()) << what;
    for (const char* key : {"score", "margin", "valvePoint", "center", "scale"}) {
      EXPECT_TRUE(line.contains(QLatin1String(key))) << what << " " << key;
    }
    // The sample views show the wheels at their taught size.
    EXPECT_NEAR(line.value("scale").toDouble(), 1.0, 0.01) << what;
    const QString folder = path("out") + '/' + line.value("name").toString();
    QFile json(folder + "/find.json");
    ASSERT_TRUE(json.open(QIODevice::ReadOnly)) << what;
    EXPECT_EQ(QJsonDocument::fromJson(json.readAll()).object(), line) << what;
    EXPECT_FALSE(cv::imread((folder + "/report.png").toStdString()).empty()) << what;
  }
}

// A folder stands for its images, by name, as hubvalve-run takes it.
TEST_F(FindProgram, AFolderIsSearchedImageByImage) {
  const std::vector<hubvalve_test::SampleView> views =
      hubvalve_test::loadSampleViews(QStringLiteral(HUBVALVE_SAMPLE_VIEWS));
  ASSERT_GE(views.size(), 2u);
  ASSERT_TRUE(QDir(dir_.path()).mkpath("camera"));
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(QFile::copy(views[i].file, path("camera/") + QFileInfo(views[i].file).fileName()));
  }
  writeFile("camera/notes.txt", "not an image");
  const Finished done = run({"--models", "{lib}", "{dir}/camera"});
  ASSERT_EQ(done.code, 0) << done.stderrLines.join('\n').toStdString();
  ASSERT_EQ(done.stdoutLines.size(), 2);
  for (const QString& text : done.stdoutLines) {
    const QJsonObject line = QJsonDocument::fromJson(text.toUtf8()).object();
    const auto view = std::find_if(views.begin(), views.begin() + 2, [&](const auto& v) {
      return QFileInfo(v.file).completeBaseName() == line.value("name").toString();
    });
    ASSERT_NE(view, views.begin() + 2) << text.toStdString();
    EXPECT_EQ(line.value("model").toString(), view->model) << text.toStdString();
  }
}

// One model named: it only locates, and says where the centre came from.
TEST_F(FindProgram, ANamedModelOnlyLocates) {
  const Finished done = run({"--models", "{lib}", "--model", "wheel-2-5spokes",
                             "{samples}/wheel-2-5spokes.png", "--center", "508,406"});
  ASSERT_EQ(done.code, 0) << done.stderrLines.join('\n').toStdString();
  ASSERT_EQ(done.stdoutLines.size(), 1);
  const QJsonObject line = QJsonDocument::fromJson(done.stdoutLines[0].toUtf8()).object();
  EXPECT_EQ(line.value("model"), "wheel-2-5spokes");
  EXPECT_EQ(line.value("verdict"), "found");
  EXPECT_FALSE(line.contains("why"));
  EXPECT_FALSE(line.contains("scores"));
  EXPECT_NE(line.value("centerSource").toString(), "found");
  // The teach image itself: the valve where the teach run measured it (samples/truth.json).
  EXPECT_LT(std::abs(hubvalve_test::angleDiffDeg(line.value("valveAngle").toDouble(), 202.765)),
            0.5);
  EXPECT_NEAR(line.value("scale").toDouble(), 1.0, 0.005);
}

// A checked wheel stored as a further view of its type, in the model's own
// folder, where the next search reads it; the plug-in's files stay as they are.
TEST_F(FindProgram, AddViewStoresTheImageInTheModelFolder) {
  const QString lib = path("lib");
  const QDir from(QStringLiteral(HUBVALVE_SAMPLE_LIBRARY "/wheel-2-5spokes"));
  ASSERT_TRUE(QDir().mkpath(lib + "/wheel-2-5spokes"));
  for (const QString& f : from.entryList(QDir::Files)) {
    ASSERT_TRUE(QFile::copy(from.filePath(f), lib + "/wheel-2-5spokes/" + f));
  }
  const QString views = lib + "/wheel-2-5spokes/views/";
  const Finished found = run({"--models", "{dir}/lib", "--model", "wheel-2-5spokes", "--center",
                              "508,406", "--add-view", "{samples}/wheel-2-5spokes.png"});
  ASSERT_EQ(found.code, 0) << found.stderrLines.join('\n').toStdString();
  EXPECT_TRUE(found.stderrLines.join('\n').contains(
      "view wheel-2-5spokes stored in model wheel-2-5spokes: centre "))
      << found.stderrLines.join('\n').toStdString();
  EXPECT_TRUE(QFileInfo(views + "wheel-2-5spokes.png").isFile());
  QFile json(views + "wheel-2-5spokes.json");
  ASSERT_TRUE(json.open(QIODevice::ReadOnly));
  const QJsonObject record = QJsonDocument::fromJson(json.readAll()).object();
  EXPECT_LT(std::abs(hubvalve_test::angleDiffDeg(record.value("valveAngle").toDouble(), 202.765)),
            0.5);

  // The person's reading of the valve, under another name.
  ASSERT_TRUE(QFile::copy(QStringLiteral(HUBVALVE_SAMPLES_DIR "/wheel-2-5spokes.png"),
                          path("checked view.png")));
  const Finished read =
      run({"--models", "{dir}/lib", "--model", "wheel-2-5spokes", "--center", "508,406",
           "--add-view", "--valve-angle", "202.5", "{dir}/checked view.png"});
  ASSERT_EQ(read.code, 0) << read.stderrLines.join('\n').toStdString();
  QFile second(views + "checked-view.json");
  ASSERT_TRUE(second.open(QIODevice::ReadOnly));
  EXPECT_EQ(QJsonDocument::fromJson(second.readAll()).object().value("valveAngle").toDouble(),
            202.5);

  // Read back with the model: no view passed over, the wheel still found.
  const Finished again = run({"--models", "{dir}/lib", "{samples}/wheel-2-5spokes.png"});
  EXPECT_EQ(again.code, 0) << again.stderrLines.join('\n').toStdString();
  EXPECT_FALSE(again.stderrLines.join('\n').contains("view"))
      << again.stderrLines.join('\n').toStdString();
}

// A wheel no model of the library fits: a null model, the exit code 1.
TEST_F(FindProgram, AnUntaughtWheelHasANullModelAndExitsWithOne) {
  ASSERT_TRUE(QDir(dir_.path()).mkpath("lib"));
  for (const char* model : {"wheel-1-4spokes", "wheel-2-5spokes", "wheel-4-10spokes"}) {
    ASSERT_TRUE(QFile::link(QStringLiteral(HUBVALVE_SAMPLE_LIBRARY "/") + model,
                            path("lib") + '/' + model));
  }
  const Finished done = run({"--models", "lib", "{samples}/wheel-3-7spokes.png"});
  EXPECT_EQ(done.code, 1) << done.stderrLines.join('\n').toStdString();
  ASSERT_EQ(done.stdoutLines.size(), 1);
  const QJsonObject line = QJsonDocument::fromJson(done.stdoutLines[0].toUtf8()).object();
  EXPECT_TRUE(line.value("model").isNull());
  EXPECT_EQ(line.value("verdict"), "not found");
  EXPECT_EQ(line.value("why"), "not a taught type");
  EXPECT_FALSE(line.value("detail").toString().isEmpty());
  EXPECT_TRUE(line.value("valveAngle").isNull());
  EXPECT_EQ(line.value("scores").toObject().size(), 3);
  EXPECT_FALSE(line.value("bestFit").toString().isEmpty());
  EXPECT_TRUE(line.value("scale").isDouble());
}

// A wheel of another type with one candidate (a library of one, or a model
// named): never a valve with exit 0, whatever the floors' overrides leave.
TEST_F(FindProgram, AnotherTypeWithOneCandidateIsNotFoundAndExitsWithOne) {
  ASSERT_TRUE(QDir(dir_.path()).mkpath("one"));
  ASSERT_TRUE(QFile::link(QStringLiteral(HUBVALVE_SAMPLE_LIBRARY "/wheel-2-5spokes"),
                          path("one") + "/wheel-2-5spokes"));
  const struct {
    QStringList args;
    int code;
    const char* verdict;
  } cases[] = {
      {{"--models", "one", "{samples}/wheel-3-7spokes.png"}, 1, "not found"},
      {{"--models", "{lib}", "--model", "wheel-2-5spokes", "{samples}/wheel-4-10spokes.png"},
       1,
       "not found"},
      {{"--models", "one", "{samples}/wheel-2-5spokes.png"}, 0, "found"},
      // The ring signature floor overridden to nothing: the geometry and the valve still judge.
      {{"--models", "one", "--min-score", "0", "{samples}/wheel-3-7spokes.png"}, 1, "not found"},
      // A floor the caller sets refuses one candidate as well: the type check decides again.
      {{"--models", "one", "--min-score", "0.9999", "{samples}/wheel-2-5spokes.png"},
       1,
       "not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const Finished done = run(c.args);
    EXPECT_EQ(done.code, c.code) << done.stderrLines.join('\n').toStdString();
    ASSERT_EQ(done.stdoutLines.size(), 1);
    const QJsonObject line = QJsonDocument::fromJson(done.stdoutLines[0].toUtf8()).object();
    EXPECT_EQ(line.value("verdict"), c.verdict);
    EXPECT_EQ(line.value("valveAngle").isDouble(), c.code == 0);
    // The type check's opinion rides along whenever a model was located.
    const QJsonObject check = line.value("typeCheck").toObject();
    ASSERT_TRUE(check.value("score").isDouble());
    EXPECT_EQ(check.value("agrees").toBool(), !check.contains("reason"));
  }
  EXPECT_EQ(run({"--models", "one", "--min-margin", "-1", "{samples}/wheel-2-5spokes.png"}).code,
            2);
}

}  // namespace
