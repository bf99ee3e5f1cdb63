// hubvalve-synth as a program: what it writes and says, for plain wheels and
// for wheel types with new views, and that a failed write is no success.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <opencv2/imgcodecs.hpp>

#include <cmath>

namespace {

struct Finished {
  int code = -1;
  QString out, err;
};

// A copy of the program in a folder of its own: what lies beside it (the
// backGround/ folder the plug-in reads) is the test's, not the build's.
QString installedSynth(const QString& folder) {
  const QString program = QDir(folder).filePath(QStringLiteral("hubvalve-synth"));
  if (!QFile::exists(program)) {
    EXPECT_TRUE(QFile::copy(QStringLiteral(HUBVALVE_SYNTH_PATH), program));
  }
  return program;
}

const QString& privateSynth() {
  static QTemporaryDir folder;
  static const QString program = installedSynth(folder.path());
  return program;
}

Finished runSynth(const QStringList& args, const QString& failWrites = QString(),
                  const QString& program = privateSynth()) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  if (!failWrites.isEmpty()) {
    env.insert("HUBVALVE_FAIL_WRITES", failWrites);
  }
  p.setProcessEnvironment(env);
  p.start(program, args);
  Finished f;
  if (!p.waitForFinished(120000)) {
    return f;
  }
  f.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  f.out = QString::fromUtf8(p.readAllStandardOutput());
  f.err = QString::fromUtf8(p.readAllStandardError());
  return f;
}

QJsonObject readJson(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object()
                                     : QJsonObject();
}

// Every file it names as written exists; it says where the plug-in reads the background.
void expectWrittenFilesListed(const Finished& f, const QDir& out, const QStringList& files) {
  for (const QString& file : files) {
    const QString path = QDir::toNativeSeparators(out.filePath(file));
    EXPECT_TRUE(f.out.contains("wrote " + path + "\n")) << file.toStdString();
    EXPECT_TRUE(QFile::exists(path)) << file.toStdString();
  }
  EXPECT_TRUE(f.out.contains("backGround/1.BMP beside the program")) << f.out.toStdString();
}

TEST(SynthProgram, PlainWheelsWithTheirJobAndTruth) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const Finished f =
      runSynth({"--out", dir.path(), "--seed", "5", "--spokes", "3,6", "--size", "640x480"});
  ASSERT_EQ(f.code, 0) << f.err.toStdString();
  const QDir out(dir.path());
  expectWrittenFilesListed(
      f, out,
      {"backGround/1.BMP", "wheel-1-3spokes.png", "wheel-2-6spokes.png", "job.json", "truth.json"});
  EXPECT_FALSE(QFile::exists(out.filePath("find.json")));
  EXPECT_EQ(readJson(out.filePath("job.json"))["images"].toArray().size(), 2);
}

// The teach image is the type at rotation 0; each view is the same type turned,
// and its truth says by how much.
TEST(SynthProgram, ViewsOfEachTypeWithTruthAndAFindJob) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const Finished f = runSynth({"--out", dir.path(), "--seed", "9", "--spokes", "5,8", "--size",
                               "640x480", "--views", "2", "--varied-station"});
  ASSERT_EQ(f.code, 0) << f.err.toStdString();
  const QDir out(dir.path());
  expectWrittenFilesListed(
      f, out,
      {"views/wheel-1-5spokes-view-1.png", "views/wheel-2-8spokes-view-2.png", "find.json"});
  const QJsonObject truth = readJson(out.filePath("truth.json"));
  const QJsonArray wheels = truth["wheels"].toArray();
  const QJsonArray views = truth["views"].toArray();
  ASSERT_EQ(wheels.size(), 2);
  ASSERT_EQ(views.size(), 4);
  for (const QJsonValue& v : views) {
    const QJsonObject view = v.toObject();
    const QJsonObject wheel =
        wheels[view["type"].toString() == "wheel-1-5spokes" ? 0 : 1].toObject();
    const double turned = view["valveAngleDeg"].toDouble() - wheel["valveAngleDeg"].toDouble() -
                          view["rotationDeg"].toDouble();
    EXPECT_NEAR(std::remainder(turned, 360.0), 0.0, 1e-6);
    EXPECT_NEAR(view["withinDeg"].toDouble(), wheel["withinDeg"].toDouble(), 1e-6);
    const cv::Mat image =
        cv::imread(out.filePath(view["image"].toString()).toStdString(), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(image.size(), cv::Size(640, 480));
  }
  const QJsonObject find = readJson(out.filePath("find.json"));
  EXPECT_EQ(find["models"].toString(), "lib");
  EXPECT_EQ(find["images"].toArray().size(), 4);
}

// Line conditions and style flags reach the images and the truth; a list and
// the flags of its own ask for the same thing.
TEST(SynthProgram, LineConditionsAndStylesInTheTruth) {
  QTemporaryDir flags, list;
  ASSERT_TRUE(flags.isValid() && list.isValid());
  const QStringList common{"--seed",  "4", "--spokes",     "5",         "--size",   "640x480",
                           "--views", "2", "--valve-look", "bare-stem", "--finish", "dark"};
  const Finished a = runSynth(QStringList{"--out", flags.path(), "--clamps", "--jpeg"} + common);
  const Finished b =
      runSynth(QStringList{"--out", list.path(), "--line-conditions", "jpeg,clamps"} + common);
  ASSERT_EQ(a.code, 0) << a.err.toStdString();
  ASSERT_EQ(b.code, 0) << b.err.toStdString();
  const QJsonObject truth = readJson(QDir(flags.path()).filePath("truth.json"));
  const QJsonObject wheel = truth["wheels"].toArray()[0].toObject();
  EXPECT_EQ(wheel["valveCap"].toString(), "bare-stem");
  EXPECT_EQ(wheel["finish"].toString(), "dark");
  EXPECT_FALSE(wheel.contains("line"));  // the teach image stays clean
  for (const QJsonValue& v : truth["views"].toArray()) {
    const QJsonObject line = v.toObject()["line"].toObject();
    EXPECT_GE(line["jpegQuality"].toInt(), 80);
    EXPECT_LE(line["jpegQuality"].toInt(), 95);
    EXPECT_GT(line["clampCoverage"].toDouble(), 0.0);
    EXPECT_LE(line["clampCoverage"].toDouble(), 0.15);
    const QString image = v.toObject()["image"].toString();
    const cv::Mat fromFlags = cv::imread(QDir(flags.path()).filePath(image).toStdString());
    const cv::Mat fromList = cv::imread(QDir(list.path()).filePath(image).toStdString());
    ASSERT_FALSE(fromFlags.empty());
    EXPECT_EQ(cv::norm(fromFlags, fromList, cv::NORM_INF), 0.0);
  }
}

// Input errors and failed writes end with exit 2 and a cause; a failed write
// leaves no file under its name.
// Flag errors exit 2 before anything is written; a write that fails once
// rendering began is a failed run, exit 1, and leaves no partial file.
TEST(SynthProgram, ErrorsAndFailedWrites) {
  struct Case {
    const char* what;
    QStringList args;
    QString failWrites;
    int code;
    const char* cause;
  };
  const Case cases[] = {
      {"no folder", {"--seed", "1"}, {}, 2, "--out DIR is required"},
      {"unknown option", {"--bogus"}, {}, 2, "Unknown option 'bogus'; see --help"},
      {"bad views", {"--views", "-1"}, {}, 2, "bad --views"},
      {"bad spokes", {"--spokes", "3,0"}, {}, 2, "bad --spokes"},
      {"bad background id", {"--background-id", "0"}, {}, 2, "bad --background-id"},
      {"bad condition", {"--line-conditions", "scale,fog"}, {}, 2, "bad --line-conditions"},
      {"bad scale spread", {"--scale-spread", "2"}, {}, 2, "bad --scale-spread"},
      {"bad valve look", {"--valve-look", "gold"}, {}, 2, "bad --valve-look (one of ringed"},
      {"bad finish", {"--finish", "satin"}, {}, 2, "bad --finish"},
      {"image write fails", {"--views", "1"}, "*view-1.png", 1, "injected write failure"},
      {"truth write fails", {}, "truth.json", 1, "injected write failure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList args = c.args;
    if (!args.contains("--seed")) {
      args << "--out" << dir.path() << "--size"
           << "640x480";
    }
    if (!args.contains("--spokes")) {
      args << "--spokes"
           << "4";
    }
    const Finished f = runSynth(args, c.failWrites);
    EXPECT_EQ(f.code, c.code);
    EXPECT_TRUE(f.err.contains(c.cause)) << f.err.toStdString();
    EXPECT_FALSE(QFile::exists(QDir(dir.path()).filePath("views/wheel-1-4spokes-view-1.png")));
    EXPECT_FALSE(QFile::exists(QDir(dir.path()).filePath("truth.json")));
  }
}

// A second run into a folder holding another one would mix their wheels,
// views and taught models: refused, unless --replace, which removes the
// earlier run's files and only those.
TEST(SynthProgram, AnotherRunsFolderIsReplacedOnlyWhenAsked) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QStringList first{"--out",    dir.path(), "--size",  "640x480",
                          "--spokes", "4,5",      "--views", "1"};
  ASSERT_EQ(runSynth(first, {}).code, 0);
  const QDir out(dir.path());
  ASSERT_TRUE(out.mkpath("lib/wheel-1-4spokes"));
  QFile note(out.filePath("notes.txt"));
  ASSERT_TRUE(note.open(QIODevice::WriteOnly));
  note.close();

  const QStringList second{"--out", dir.path(), "--size", "640x480", "--spokes", "6"};
  const Finished refused = runSynth(second, {});
  EXPECT_EQ(refused.code, 2);
  EXPECT_TRUE(refused.err.contains("holds another run")) << refused.err.toStdString();
  EXPECT_TRUE(out.exists("wheel-2-5spokes.png")) << "nothing touched";

  ASSERT_EQ(runSynth(second + QStringList{"--replace"}, {}).code, 0);
  EXPECT_TRUE(out.exists("wheel-1-6spokes.png"));
  for (const char* stale :
       {"wheel-1-4spokes.png", "wheel-2-5spokes.png", "views", "lib", "find.json"}) {
    EXPECT_FALSE(out.exists(stale)) << stale;
  }
  EXPECT_TRUE(out.exists("notes.txt")) << "a file of no run stays";
}

// The background's id never names another station's file beside the plug-in:
// the first free id (or the one already holding these pixels) is taken, said
// and written into the job; an id asked for that is taken is warned about.
TEST(SynthProgram, TheBackgroundIdLeavesOtherStationsFilesAlone) {
  QTemporaryDir station;
  ASSERT_TRUE(station.isValid());
  const QString program = installedSynth(station.path());
  const QDir beside(station.path());
  ASSERT_TRUE(beside.mkpath("backGround"));
  ASSERT_TRUE(cv::imwrite(beside.filePath("backGround/1.BMP").toStdString(),
                          cv::Mat(480, 640, CV_8UC1, cv::Scalar(77))));
  const QStringList common{"--seed", "3", "--spokes", "4", "--size", "640x480"};
  struct Case {
    const char* what;
    QStringList args;
    int id;
    const char* said;  // on stdout
    bool warned;       // on stderr: the id is another station's
  };
  const Case cases[] = {
      {"1 is taken: 2", {}, 2, "copy ", false},
      {"asked for 5", {"--background-id", "5"}, 5, "copy ", false},
      {"asked for a taken id", {"--background-id", "1"}, 1, nullptr, true},
      {"the same pixels already at 2", {}, 2, "already holds this background", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Finished f = runSynth(QStringList{"--out", dir.path()} + common + c.args, {}, program);
    ASSERT_EQ(f.code, 0) << f.err.toStdString();
    const QString file = QStringLiteral("backGround/%1.BMP").arg(c.id);
    EXPECT_TRUE(QFile::exists(QDir(dir.path()).filePath(file)));
    EXPECT_EQ(readJson(QDir(dir.path()).filePath("job.json"))["defaults"]
                  .toObject()["backgroundId"]
                  .toInt(),
              c.id);
    if (c.said != nullptr) {
      EXPECT_TRUE(f.out.contains(QStringLiteral("background id %1").arg(c.id)) &&
                  f.out.contains(QLatin1String(c.said)))
          << f.out.toStdString();
    }
    EXPECT_EQ(f.err.contains("holds another station's background: do not copy"), c.warned)
        << f.err.toStdString();
    EXPECT_EQ(f.out.contains(
                  QStringLiteral("to %1").arg(QDir::toNativeSeparators(beside.filePath(file)))),
              c.said != nullptr && QLatin1String(c.said) == QLatin1String("copy "))
        << f.out.toStdString();
    if (c.id == 2 && !c.warned && QLatin1String(c.said) == QLatin1String("copy ")) {
      // As the user is told: the next run with these pixels finds them there.
      ASSERT_TRUE(QFile::copy(QDir(dir.path()).filePath(file), beside.filePath(file)));
    }
  }
  // The other station's file is as it was.
  EXPECT_EQ(cv::countNonZero(cv::imread(beside.filePath("backGround/1.BMP").toStdString(),
                                        cv::IMREAD_GRAYSCALE) != 77),
            0);
}

}  // namespace
