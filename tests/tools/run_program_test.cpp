// hubvalve-run as a program: runs through a stand-in plug-in with known
// outputs, and the exit code and message of every input error.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace {

struct Finished {
  int code = -1;
  QStringList stdoutLines;
  QStringList stderrLines;
};

QStringList lines(const QByteArray& text) {
  return QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QJsonObject parse(const QString& line) {
  return QJsonDocument::fromJson(line.toUtf8()).object();
}

class RunProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("sub")));
    ASSERT_TRUE(cv::imwrite(path("wheel.png").toStdString(),
                            cv::Mat(48, 64, CV_8UC3, cv::Scalar(10, 20, 30))));
    ASSERT_TRUE(cv::imwrite(path("sub/gray.png").toStdString(), cv::Mat(48, 64, CV_8UC1, 5)));
    writeFile("broken.png", "not a picture");
    writeFile("bad.json", R"({"images": ["wheel.png",)");
    writeFile("missing.json", R"({"images": ["wheel.png", "sub/nope.png"]})");
  }

  QString path(const char* name) const { return dir_.filePath(QLatin1String(name)); }

  void writeFile(const char* name, const QByteArray& content) {
    QFile file(path(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
  }

  // {dir}, {fake} and {none} in the arguments stand for the temporary folder,
  // the stand-in plug-in and the library without exports.
  Finished run(const QStringList& args) const {
    QStringList expanded;
    for (QString a : args) {
      a.replace(QLatin1String("{dir}"), dir_.path());
      a.replace(QLatin1String("{fake}"), QLatin1String(FAKE_PLUGIN_PATH));
      a.replace(QLatin1String("{none}"), QLatin1String(NO_EXPORTS_PATH));
      expanded << a;
    }
    QProcess process;
    process.setWorkingDirectory(dir_.path());
    process.start(QStringLiteral(HUBVALVE_RUN_PATH), expanded);
    Finished done;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
      return done;
    }
    done.code = process.exitCode();
    done.stdoutLines = lines(process.readAllStandardOutput());
    done.stderrLines = lines(process.readAllStandardError());
    return done;
  }

  QTemporaryDir dir_;
};

TEST_F(RunProgram, OneRunWritesEveryPublishedOutput) {
  const Finished done = run({"wheel.png", "--center", "32.5,24", "--roi", "10,11,5", "--roi",
                             "1,2,3", "--bar-roi", "20,21,6", "--bar-num", "5", "--classify", "1",
                             "--background-id", "3", "--plugin", "{fake}", "--out", "out"});
  ASSERT_EQ(done.code, 0) << done.stderrLines.join('\n').toStdString();
  EXPECT_TRUE(done.stderrLines.isEmpty());  // no progress lines for a single image
  ASSERT_EQ(done.stdoutLines.size(), 1);
  const QJsonObject result = parse(done.stdoutLines[0]);
  EXPECT_EQ(result.value("result"), true);
  EXPECT_EQ(result.value("name"), "wheel");

  // Published floats appear in their shortest form; ints and the point as they are.
  const QJsonObject outputs = result.value("outputs").toObject();
  EXPECT_EQ(outputs, QJsonDocument::fromJson(R"({"center": [32.5, 24], "valveDis": 190.1,
      "valveWidth": 8.5, "valveOffset": 1234, "withinOffset": -56, "barNum": 5,
      "flagCircle": 0, "backgroundThresh": 15})")
                         .object());

  // What the plug-in saw: id from the background id, the file's base name, the
  // image unconverted, one circle region per --roi over a zero 8-bit mat of its size.
  const QJsonArray log = result.value("log").toArray();
  ASSERT_EQ(log.size(), 2);
  EXPECT_EQ(log[0].toObject(), (QJsonObject{{"level", "debug"}, {"text", "fake start"}}));
  EXPECT_EQ(log[1].toObject().value("level"), "warning");
  EXPECT_EQ(log[1].toObject().value("text"),
            "id=3 name=wheel channels=3 thresh=15 classify=1 center=32.5,24 "
            "ROI 64x48/zeros8u [1,10,11,5] [1,1,2,3] barROI 64x48/zeros8u [1,20,21,6]");

  const QDir out(path("out/wheel"));
  QFile json(out.filePath("result.json"));
  ASSERT_TRUE(json.open(QIODevice::ReadOnly));
  EXPECT_EQ(QJsonDocument::fromJson(json.readAll()).object(), result);

  const cv::Mat display = cv::imread(out.filePath("image.png").toStdString());
  ASSERT_EQ(display.size(), cv::Size(64, 48));
  EXPECT_EQ(display.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 255));  // the fake fills it red
  const struct {
    const char* file;
    int type;
    cv::Size size;
    double first, last;
  } images[] = {
      {"valveTemplate.png", CV_8UC1, {20, 10}, 7, 7},
      {"barTemplate.png", CV_8UC1, {30, 12}, 9, 9},
      {"background.png", CV_8UC1, {3, 3}, 200, 200},
      {"baseImage.tiff", CV_32FC1, {5, 4}, -1.0, 2.0},  // float kept as published
      {"baseImage.png", CV_8UC1, {5, 4}, 0, 255},       // min..max for viewing
  };
  for (const auto& expected : images) {
    const cv::Mat m = cv::imread(out.filePath(expected.file).toStdString(), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(m.empty()) << expected.file;
    EXPECT_EQ(m.type(), expected.type) << expected.file;
    EXPECT_EQ(m.size(), expected.size) << expected.file;
    cv::Mat d;
    m.convertTo(d, CV_64F);
    EXPECT_EQ(d.at<double>(0), expected.first) << expected.file;
    EXPECT_EQ(d.at<double>(d.rows * d.cols - 1), expected.last) << expected.file;
  }
  // An empty published matrix leaves no file behind.
  EXPECT_FALSE(out.exists("weightMat.tiff"));
  EXPECT_FALSE(out.exists("weightMat.png"));
}

TEST_F(RunProgram, JobRunsEveryImageAndReportsFalseRuns) {
  writeFile("job.json", R"({"defaults": {"center": [1, 2]},
      "images": ["wheel.png", {"image": "sub/gray.png", "barNum": 99, "name": "second"}]})");
  const Finished done = run({"--job", "{dir}/job.json", "--plugin", "{fake}", "--out", "o"});
  EXPECT_EQ(done.code, 1);
  ASSERT_EQ(done.stdoutLines.size(), 2);
  EXPECT_EQ(done.stderrLines,
            (QStringList{"hubvalve-run: [1/2] wheel: true", "hubvalve-run: [2/2] second: false"}));
  const QJsonObject second = parse(done.stdoutLines[1]);
  EXPECT_EQ(second.value("result"), false);
  EXPECT_TRUE(second.value("outputs").toObject().isEmpty());  // nothing was published
  EXPECT_TRUE(second.value("log").toArray()[1].toObject().value("text").toString().contains(
      "name=second channels=1"));
  EXPECT_TRUE(QFile::exists(path("o/second/result.json")));
  EXPECT_FALSE(QFile::exists(path("o/second/image.png")));
}

TEST_F(RunProgram, AnExceptionFromTheRunCountsAsAFailedRun) {
  const Finished done = run({"wheel.png", "--bar-num", "98", "--plugin", "{fake}"});
  EXPECT_EQ(done.code, 1);
  ASSERT_EQ(done.stdoutLines.size(), 1);
  const QJsonObject result = parse(done.stdoutLines[0]);
  EXPECT_EQ(result.value("result"), false);
  EXPECT_EQ(result.value("error"), "fake failure");
  EXPECT_TRUE(QFile::exists(path("hubvalve-out/wheel/result.json")));  // the default out dir
}

TEST_F(RunProgram, SchemaListsTheDeclaredParametersWithTypeNames) {
  const Finished done = run({"--schema", "--plugin", "{fake}"});
  ASSERT_EQ(done.code, 0);
  const QJsonObject schema = QJsonDocument::fromJson(done.stdoutLines.join('\n').toUtf8()).object();
  EXPECT_EQ(schema, QJsonDocument::fromJson(R"({
      "inputs": [{"key": "center", "type": "POINTF", "typeId": 6, "default": null,
                  "description": "hub"},
                 {"key": "backgroundThresh", "type": "INT", "typeId": 0, "default": 15,
                  "description": ""}],
      "outputs": [{"key": "valveDis", "type": "DOUBLE", "typeId": 3, "default": 0,
                   "description": ""}]})")
                        .object());
}

TEST_F(RunProgram, ThePlugInBesideTheProgramIsLoadedByDefault) {
  const Finished done = run({"--schema"});
  ASSERT_EQ(done.code, 0) << done.stderrLines.join('\n').toStdString();
  const QJsonObject schema = QJsonDocument::fromJson(done.stdoutLines.join('\n').toUtf8()).object();
  EXPECT_TRUE(schema.value("inputs").isArray());
  EXPECT_TRUE(schema.value("outputs").isArray());
}

// The whole chain with the real plug-in beside the program, on the committed
// sample job: the host's regions must land on the rendered valve, so each
// valveOffset matches the rendered valve column of truth.json.
TEST_F(RunProgram, TheRealPlugInMeasuresTheSampleJob) {
  const QDir samples(QStringLiteral(HUBVALVE_SAMPLES_DIR));
  QFile truthFile(samples.filePath("truth.json"));
  ASSERT_TRUE(truthFile.open(QIODevice::ReadOnly));
  QMap<QString, double> valveColumn;
  for (const QJsonValue& wheel :
       QJsonDocument::fromJson(truthFile.readAll()).object().value("wheels").toArray()) {
    const QString image = wheel.toObject().value("image").toString();
    valveColumn.insert(QFileInfo(image).completeBaseName(),
                       wheel.toObject().value("valveColumn").toDouble());
  }
  const Finished done = run({"--job", samples.filePath("job.json"), "--out", "real", "--report"});
  ASSERT_EQ(done.code, 0) << done.stderrLines.join('\n').toStdString();
  ASSERT_EQ(done.stdoutLines.size(), valveColumn.size());
  // The plug-in's messages go to result.json, OpenCV's are held back: only progress here.
  EXPECT_EQ(done.stderrLines.size(), valveColumn.size())
      << done.stderrLines.join('\n').toStdString();
  for (const QString& line : done.stdoutLines) {
    const QJsonObject result = parse(line);
    const QString name = result.value("name").toString();
    ASSERT_TRUE(valveColumn.contains(name)) << name.toStdString();
    // Within the plug-in's truncations of a column or two.
    EXPECT_NEAR(result.value("outputs").toObject().value("valveOffset").toInt(),
                valveColumn.value(name), 2.0)
        << line.toStdString();
    EXPECT_FALSE(result.contains("writeErrors")) << line.toStdString();
    const QDir out(result.value("outDir").toString());
    for (const char* file :
         {"image.png", "valveTemplate.png", "barTemplate.png", "weightMat.tiff", "report.png"}) {
      EXPECT_TRUE(out.exists(file)) << name.toStdString() << " " << file;
    }
  }
}

struct InputError {
  const char* label;
  QStringList args;
  const char* message;
};

void PrintTo(const InputError& c, std::ostream* os) {
  *os << c.label;
}

class RunProgramInputError : public RunProgram, public ::testing::WithParamInterface<InputError> {};

TEST_P(RunProgramInputError, ExitsTwoWithOneLineNamingTheCause) {
  const Finished done = run(GetParam().args);
  EXPECT_EQ(done.code, 2);
  EXPECT_TRUE(done.stdoutLines.isEmpty());
  ASSERT_EQ(done.stderrLines.size(), 1);
  EXPECT_TRUE(done.stderrLines[0].startsWith("hubvalve-run: "));
  EXPECT_TRUE(done.stderrLines[0].contains(QLatin1String(GetParam().message)))
      << done.stderrLines[0].toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunProgramInputError,
    ::testing::Values(
        InputError{"MissingImage", {"nope.png", "--plugin", "{fake}"}, "image not found: "},
        InputError{"UnreadableImage", {"broken.png", "--plugin", "{fake}"}, "cannot read image: "},
        InputError{"BadJson", {"--job", "bad.json", "--plugin", "{fake}"}, "bad job file"},
        InputError{"MissingJobImage",
                   {"--job", "{dir}/missing.json", "--plugin", "{fake}"},
                   "image not found: "},
        InputError{"PluginNotFound",
                   {"wheel.png", "--plugin", "{dir}/nothing.so"},
                   "plug-in not found or not loadable"},
        InputError{"ExportMissing",
                   {"wheel.png", "--plugin", "{none}"},
                   "lacks the export HvAlgoNewInstance"},
        InputError{"BadFlagValue",
                   {"wheel.png", "--roi", "1,2", "--plugin", "{fake}"},
                   "bad value for --roi: \"1,2\""},
        InputError{"BadIntFlag",
                   {"wheel.png", "--bar-num", "five", "--plugin", "{fake}"},
                   "bad value for --bar-num"},
        InputError{"NoImage", {"--plugin", "{fake}"}, "expected one image"},
        InputError{
            "TwoImages", {"wheel.png", "wheel.png", "--plugin", "{fake}"}, "expected one image"},
        InputError{"JobWithRunFlags",
                   {"--job", "bad.json", "--bar-num", "5"},
                   "--job takes no image and no run flags"},
        InputError{"UnknownFlag", {"wheel.png", "--frobnicate"}, "Unknown option 'frobnicate'"}),
    [](const ::testing::TestParamInfo<InputError>& p) { return std::string(p.param.label); });

}  // namespace
