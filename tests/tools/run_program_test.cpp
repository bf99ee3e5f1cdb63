// hubvalve-run as a program: runs through a stand-in plug-in with known
// outputs, and the exit code and message of every input error.
#include <gtest/gtest.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <string>
#include <vector>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

// The outcome of one program run. The code stays -1 when the program crashed or ran out of time,
// so a test that expects 0, 1 or 2 cannot pass by accident.
struct Finished {
  int code = -1;
  QStringList stdoutLines;
  QStringList stderrLines;
};

// Empty parts are skipped, so the final newline adds no entry. Line counts in the tests therefore
// count non-empty lines.
QStringList lines(const QByteArray& text) {
  return QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Text that is not a JSON object gives an empty object; the lookups that follow then return
// undefined values and fail their checks instead of crashing.
QJsonObject parse(const QString& line) {
  return QJsonDocument::fromJson(line.toUtf8()).object();
}

// A stdout line is result.json plus the run's times ("ms"), known only after writing.
QJsonObject withoutTimes(QJsonObject result) {
  // take() checks and removes in one step. The argument is a copy, so the caller's result keeps
  // its "ms".
  EXPECT_TRUE(result.take("ms").isObject());
  return result;
}

// Gives each test its own temporary folder, which is also the program's working folder, so
// relative names in arguments and path() in the test mean the same files.
class RunProgram : public ::testing::Test {
 protected:
  // Prepares good and bad input side by side: a color and a gray image, an empty folder, an output
  // folder already in use, an undecodable picture, a job file cut off in the middle and a job
  // naming an absent image. Several tests count on nothing else being there, for example that
  // "sub" holds gray.png alone.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("sub")));
    // 48 rows by 64 columns, which the messages checked below report as 64x48.
    ASSERT_TRUE(cv::imwrite(path("wheel.png").toStdString(),
                            cv::Mat(48, 64, CV_8UC3, cv::Scalar(10, 20, 30))));
    ASSERT_TRUE(cv::imwrite(path("sub/gray.png").toStdString(), cv::Mat(48, 64, CV_8UC1, 5)));
    ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("empty")));
    ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("used/wheel")));
    // Looks like the output of an earlier run for wheel.png, so --out used meets an existing
    // folder.
    writeFile("used/wheel/result.json", "{}");
    writeFile("broken.png", "not a picture");
    writeFile("bad.json", R"({"images": ["wheel.png",)");
    writeFile("missing.json", R"({"images": ["wheel.png", "sub/nope.png"]})");
  }

  QString path(const char* name) const { return dir_.filePath(QLatin1String(name)); }

  QByteArray readAll(const char* name) const {
    // A file that cannot be opened reads as empty bytes, so a missing result shows up in the
    // caller's content checks.
    QFile file(path(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  void writeFile(const char* name, const QByteArray& content) {
    // ASSERT_TRUE returns from this helper, not from the calling test. The QFile closes on return,
    // so the program started next sees the full content.
    QFile file(path(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
  }

  // {dir}, {fake} and {none} in the arguments stand for the temporary folder,
  // the stand-in plug-in and the library without exports.
  Finished run(const QStringList& args, const QStringList& environment = {},
               const QByteArray& input = {}, const char* umask = nullptr) const {
    // The arguments are expanded in copies, and a placeholder may sit inside a longer argument, as
    // in "{dir}/job.json".
    QStringList expanded;
    for (QString a : args) {
      a.replace(QLatin1String("{dir}"), dir_.path());
      a.replace(QLatin1String("{fake}"), QLatin1String(FAKE_PLUGIN_PATH));
      a.replace(QLatin1String("{none}"), QLatin1String(NO_EXPORTS_PATH));
      expanded << a;
    }
    QProcess process;
    process.setWorkingDirectory(dir_.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& pair : environment) {
      // The name is the part before the first '=', the value the whole rest, so a value may itself
      // contain '='.
      env.insert(pair.section('=', 0, 0), pair.section('=', 1));
    }
    process.setProcessEnvironment(env);
    // With sh -c, the word after the script becomes $0 and the following ones $@. The program path
    // and its arguments thus reach exec unchanged, without quoting them into the script, and exec
    // makes the program's exit code the one QProcess sees.
    if (umask != nullptr) {
      // The program under a umask of its own, as a shell or a service sets it.
      process.start(QStringLiteral("/bin/sh"),
                    QStringList{"-c", QStringLiteral("umask %1 && exec \"$0\" \"$@\"").arg(umask),
                                QStringLiteral(HUBVALVE_RUN_PATH)} +
                        expanded);
    } else {
      process.start(QStringLiteral(HUBVALVE_RUN_PATH), expanded);
    }
    // The input is written and the channel closed for every run. Without the close, a program
    // reading "-" would wait for more input until the timeout.
    process.write(input);
    process.closeWriteChannel();
    Finished done;
    // A start failure, a hang of more than 60 seconds or a crash returns the untouched result:
    // code -1 and no lines.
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
  // Two --roi flags and one --bar-roi, so the order and number of the regions can be read back
  // from the plug-in's warning. The center has a fraction on one side to show that it is not
  // rounded.
  const Finished done = run({"wheel.png", "--center", "32.5,24", "--roi", "10,11,5", "--roi",
                             "1,2,3", "--bar-roi", "20,21,6", "--bar-num", "5", "--classify", "1",
                             "--background-id", "3", "--plugin", "{fake}", "--out", "out"});
  ASSERT_EQ(done.code, 0) << done.stderrLines.join('\n').toStdString();
  // The plug-in's warning and the host's, named by the image; no progress
  // lines for a single image.
  EXPECT_EQ(done.stderrLines,
            (QStringList{"hubvalve-run: wheel: plug-in warning: id=3 name=wheel channels=3 "
                         "thresh=15 classify=1 center=32.5,24 ROI 64x48/zeros8u [1,10,11,5] "
                         "[1,1,2,3] barROI 64x48/zeros8u [1,20,21,6]",
                         "hubvalve-run: wheel: warning: classification is on (classify 1) but "
                         "ibackground is 0: no stored background is read, so the model is "
                         "built against none"}));
  ASSERT_EQ(done.stdoutLines.size(), 1);
  const QJsonObject result = parse(done.stdoutLines[0]);
  EXPECT_EQ(result.value("result"), true);
  EXPECT_EQ(result.value("name"), "wheel");

  // Published floats appear in their shortest form; ints and the point as they are.
  const QJsonObject outputs = result.value("outputs").toObject();
  // The whole object is compared, so an additional or missing published value fails too. barNum 5
  // is the flag's value, and backgroundThresh 15 is the default, as no flag sets it.
  EXPECT_EQ(outputs, QJsonDocument::fromJson(R"({"center": [32.5, 24], "valveDis": 190.1,
      "valveWidth": 8.5, "valveOffset": 1234, "withinOffset": -56, "barNum": 5,
      "flagCircle": 0, "backgroundThresh": 15})")
                         .object());

  // What the plug-in saw: id from the background id, the file's base name, the
  // image unconverted, one circle region per --roi over a zero 8-bit mat of its size.
  const QJsonArray log = result.value("log").toArray();
  // The size is asserted first because both entries are then read by index.
  ASSERT_EQ(log.size(), 2);
  EXPECT_EQ(log[0].toObject(), (QJsonObject{{"level", "debug"}, {"text", "fake start"}}));
  EXPECT_EQ(log[1].toObject().value("level"), "warning");
  EXPECT_EQ(log[1].toObject().value("text"),
            "id=3 name=wheel channels=3 thresh=15 classify=1 center=32.5,24 "
            "ROI 64x48/zeros8u [1,10,11,5] [1,1,2,3] barROI 64x48/zeros8u [1,20,21,6]");

  const QDir out(path("out/wheel"));
  QFile json(out.filePath("result.json"));
  ASSERT_TRUE(json.open(QIODevice::ReadOnly));
  // The file and the stdout line carry the same content apart from the times, so a consumer can
  // use either one.
  EXPECT_EQ(QJsonDocument::fromJson(json.readAll()).object(), withoutTimes(result));

  const cv::Mat display = cv::imread(out.filePath("image.png").toStdString());
  ASSERT_EQ(display.size(), cv::Size(64, 48));
  // OpenCV orders the channels blue, green, red, so (0, 0, 255) is pure red.
  EXPECT_EQ(display.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 255));  // the fake fills it red
  // The expected images, with sizes as width then height. Only the first and last pixel are
  // compared, which is enough to tell constant images and the range of baseImage apart.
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
    // Without IMREAD_UNCHANGED, imread would convert to 8-bit BGR, and both the type check and the
    // float values of the TIFF would be lost.
    const cv::Mat m = cv::imread(out.filePath(expected.file).toStdString(), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(m.empty()) << expected.file;
    EXPECT_EQ(m.type(), expected.type) << expected.file;
    EXPECT_EQ(m.size(), expected.size) << expected.file;
    cv::Mat d;
    // Converted to double so that one accessor reads the 8-bit and the float images alike.
    m.convertTo(d, CV_64F);
    EXPECT_EQ(d.at<double>(0), expected.first) << expected.file;
    // The last pixel by its running index: for the 5x4 image that is 4 * 5 - 1 = 19.
    EXPECT_EQ(d.at<double>(d.rows * d.cols - 1), expected.last) << expected.file;
  }
  // An empty published matrix leaves no file behind.
  EXPECT_FALSE(out.exists("weightMat.tiff"));
  // Neither form may appear: the float TIFF and its PNG for viewing both depend on the matrix
  // having content.
  EXPECT_FALSE(out.exists("weightMat.png"));
}

TEST_F(RunProgram, JobRunsEveryImageAndReportsFalseRuns) {
  writeFile("job.json", R"({"defaults": {"center": [1, 2]},
      "images": ["wheel.png", {"image": "sub/gray.png", "barNum": 99, "name": "second"}]})");
  const Finished done = run({"--job", "{dir}/job.json", "--plugin", "{fake}", "--out", "o"});
  // One false run is enough for exit code 1, even though the other one succeeded.
  EXPECT_EQ(done.code, 1);
  ASSERT_EQ(done.stdoutLines.size(), 2);
  EXPECT_EQ(done.stderrLines.filter("] "),
            (QStringList{"hubvalve-run: [1/2] wheel: true", "hubvalve-run: [2/2] second: false"}));
  EXPECT_TRUE(
      done.stderrLines.last().startsWith("hubvalve-run: 2 runs: 1 true, 1 false, 0 failed in "))
      << done.stderrLines.last().toStdString();
  const QJsonObject second = parse(done.stdoutLines[1]);
  EXPECT_EQ(second.value("result"), false);
  EXPECT_TRUE(second.value("outputs").toObject().isEmpty());  // nothing was published
  EXPECT_TRUE(second.value("log").toArray()[1].toObject().value("text").toString().contains(
      "name=second channels=1"));
  // A false run still gets its folder with result.json, but no images, since the plug-in published
  // none.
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
  // The schema is printed over several lines, so they are joined again before parsing.
  QJsonObject schema = QJsonDocument::fromJson(done.stdoutLines.join('\n').toUtf8()).object();
  // Inputs the command line knows also say how to give them.
  QJsonArray inputs = schema.value("inputs").toArray();
  // Must stop the test on another size, as the loop below indexes a table of two rows.
  ASSERT_EQ(inputs.size(), 2);
  const struct {
    const char* flag;
    const char* jsonKey;
  } known[] = {{"--center", "center"}, {"--background-thresh", "backgroundThresh"}};
  for (int i = 0; i < 2; ++i) {
    QJsonObject entry = inputs[i].toObject();
    // take() checks the additions of the command line and removes them in the same step. What
    // remains is the plug-in's bare declaration, which can then be compared as a whole.
    EXPECT_EQ(entry.take("flag"), known[i].flag);
    EXPECT_EQ(entry.take("jsonKey"), known[i].jsonKey);
    EXPECT_FALSE(entry.take("meaning").toString().isEmpty());
    // toObject() returned a copy, so the shortened entry has to be stored back, and the array
    // likewise into the schema below.
    inputs[i] = entry;
  }
  schema.insert("inputs", inputs);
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
  // No --plugin here, unlike the test above. The contents belong to the real plug-in, so just the
  // two lists are checked, not what they hold.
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
  // Keyed by the file's base name, which is also the default name of a run, so each result line
  // finds its truth by "name".
  QMap<QString, double> valveColumn;
  for (const QJsonValue& wheel :
       QJsonDocument::fromJson(truthFile.readAll()).object().value("wheels").toArray()) {
    const QString image = wheel.toObject().value("image").toString();
    valveColumn.insert(QFileInfo(image).completeBaseName(),
                       wheel.toObject().value("valveColumn").toDouble());
  }
  const Finished done = run({"--job", samples.filePath("job.json"), "--out", "real", "--report"});
  ASSERT_EQ(done.code, 0) << done.stderrLines.join('\n').toStdString();
  // Together with the name check in the loop, this shows that no wheel of truth.json was left out
  // of the job.
  ASSERT_EQ(done.stdoutLines.size(), valveColumn.size());
  // The plug-in's mode message once (not per run), a progress line per run, the
  // closing line; OpenCV's own messages are held back.
  const QString all = done.stderrLines.join('\n');
  // The + 2 stands for the mode message and the closing line: with the sample job's four wheels
  // that makes 6 lines. An OpenCV message slipping through would raise the number.
  EXPECT_EQ(done.stderrLines.size(), valveColumn.size() + 2) << all.toStdString();
  EXPECT_EQ(done.stderrLines.filter("plug-in mode: outPut param flagCircle : 0").size(), 1)
      << all.toStdString();
  for (const QString& line : done.stdoutLines) {
    const QJsonObject result = parse(line);
    const QString name = result.value("name").toString();
    ASSERT_TRUE(valveColumn.contains(name)) << name.toStdString();
    // Within the plug-in's truncations of a column or two.
    EXPECT_NEAR(result.value("outputs").toObject().value("valveOffset").toInt(),
                valveColumn.value(name), 2.0)
        << line.toStdString();
    EXPECT_FALSE(result.contains("writeErrors")) << line.toStdString();
    // A relative outDir would be looked up from the test's own working folder, not from the one
    // the program ran in.
    const QDir out(result.value("outDir").toString());
    for (const char* file :
         {"image.png", "valveTemplate.png", "barTemplate.png", "weightMat.tiff", "report.png"}) {
      EXPECT_TRUE(out.exists(file)) << name.toStdString() << " " << file;
    }
  }
}

// A job entry's further views go into its model folder with it, each that
// cannot be one named in result.json's "views"; a folder holding views is
// not replaced by another teach.
TEST_F(RunProgram, AJobEntrysViewsAreStoredInItsModelFolder) {
  const QDir samples(QStringLiteral(HUBVALVE_SAMPLES_DIR));
  QFile jobFile(samples.filePath("job.json"));
  ASSERT_TRUE(jobFile.open(QIODevice::ReadOnly));
  QJsonObject job = QJsonDocument::fromJson(jobFile.readAll()).object();
  // One entry is enough here; "images" is later replaced by a list with just this entry, while the
  // job's other keys stay.
  QJsonObject entry = job.value("images").toArray().at(0).toObject();
  // The changed job is written to the temporary folder, and relative paths in a job count from the
  // job file's folder. The sample's path therefore has to become absolute.
  const QString image = samples.absoluteFilePath(entry.value("image").toString());
  entry.insert("image", image);
  // The first view is the teach image itself and can be stored. The second is the 64x48 gray
  // image, whose size differs from the teach image, so it must be refused.
  entry.insert(
      "views",
      QJsonArray{
          QJsonObject{{"image", image}, {"center", entry.value("center")}, {"valveAngle", 30.0}},
          QJsonObject{
              {"image", path("sub/gray.png")}, {"center", QJsonArray{1, 1}}, {"valveAngle", 0}}});
  job.insert("images", QJsonArray{entry});
  writeFile("views.json", QJsonDocument(job).toJson());
  const Finished done = run({"--job", "views.json", "--out", "lib"});
  // A refused view does not make the run false: the exit code stays 0 and the error is reported
  // inside "views".
  ASSERT_EQ(done.code, 0) << done.stderrLines.join('\n').toStdString();
  ASSERT_EQ(done.stdoutLines.size(), 1);
  const QJsonObject result = parse(done.stdoutLines[0]);
  const QJsonArray views = result.value("views").toArray();
  // Both views are listed in the order of the job, the refused one included, so the indexes below
  // match the entries above.
  ASSERT_EQ(views.size(), 2) << done.stdoutLines[0].toStdString();
  const QString stem = QFileInfo(image).completeBaseName();
  EXPECT_EQ(views.at(0).toObject().value("name").toString(), stem);
  EXPECT_FALSE(views.at(0).toObject().contains("error")) << done.stdoutLines[0].toStdString();
  EXPECT_TRUE(views.at(1).toObject().value("error").toString().contains("teach image's size"))
      << done.stdoutLines[0].toStdString();
  const QDir out(result.value("outDir").toString());
  // A stored view consists of an image and a JSON file, both named after the view's base name.
  EXPECT_TRUE(out.exists("views/" + stem + ".png"));
  EXPECT_TRUE(out.exists("views/" + stem + ".json"));
  EXPECT_FALSE(out.exists("views/gray.json"));

  // Checked views are not the teach run's to drop: a teach again is refused
  // and the folder stays as it is.
  const Finished again = run({"--job", "views.json", "--out", "lib"});
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.stderrLines.filter("holds views, not written by this program").size(), 1)
      << again.stderrLines.join('\n').toStdString();
  EXPECT_TRUE(out.exists("views/" + stem + ".json"));
}

// --self-test on the sample job: every true run's line carries its model's
// verdict with the figures, stderr says it per run, and the exit code counts
// an NG as a false run.
TEST_F(RunProgram, SelfTestJudgesEachTaughtModel) {
  const QDir samples(QStringLiteral(HUBVALVE_SAMPLES_DIR));
  const Finished done =
      run({"--job", samples.filePath("job.json"), "--out", "real", "--self-test"});
  // The sample job has four wheels. An early stop on another number also keeps the loop from
  // passing on an empty list.
  ASSERT_EQ(done.stdoutLines.size(), 4);
  int ng = 0;
  for (const QString& line : done.stdoutLines) {
    const QJsonObject result = parse(line);
    ASSERT_TRUE(result.value("result").toBool()) << line.toStdString();
    const QJsonObject test = result.value("selfTest").toObject();
    ASSERT_TRUE(test.contains("ok")) << line.toStdString();
    const bool ok = test.value("ok").toBool();
    // Adds 1 for a model judged NG; the sum decides which exit code is right at the end.
    ng += !ok;
    // Reasons are empty exactly when the verdict is OK: an NG without a reason fails, and so does
    // an OK that lists one.
    EXPECT_EQ(test.value("reasons").toArray().isEmpty(), ok) << line.toStdString();
    EXPECT_EQ(test.value("spokesSeen").toInt(),
              result.value("outputs").toObject().value("barNum").toInt())
        << "the samples are taught with their true spoke counts: " << line.toStdString();
    EXPECT_GE(test.value("minMargin").toDouble(), 0.0);
    // Where the finder saw the valve on the teach image, for the perspective share.
    const QJsonArray point = test.value("teachValvePoint").toArray();
    ASSERT_EQ(point.size(), 2) << line.toStdString();
    EXPECT_GT(point.at(0).toDouble(), 0.0);
    EXPECT_GT(point.at(1).toDouble(), 0.0);
    const QString name = result.value("name").toString();
    // The name is part of the filter, so the verdict must be said once for this very run.
    EXPECT_EQ(done.stderrLines.filter(name + (ok ? ": self-test OK" : ": self-test NG")).size(), 1)
        << done.stderrLines.join('\n').toStdString();
  }
  // The test does not require the samples to be OK; it requires the exit code to agree with the
  // verdicts on the lines.
  EXPECT_EQ(done.code, ng == 0 ? 0 : 1) << done.stderrLines.join('\n').toStdString();
}

// A teach whose valve circle sits on the empty rim: the run is true, its model
// NG. The verdict is in result.json and the report, the folder stays out of
// the library unless --keep-ng, and the finder warns about such a model.
TEST_F(RunProgram, AnNgTeachCarriesItsVerdictAndStaysOutOfTheLibrary) {
  const QDir samples(QStringLiteral(HUBVALVE_SAMPLES_DIR));
  // The teach of this sample in the generic-line test below, except for the valve circle, which is
  // there at 396,453. Both points lie about 121 pixels from the hub at 508,406, so the circle
  // stays on the same ring and merely moves to another angle.
  const QStringList teach = {samples.filePath("wheel-2-5spokes.png"),
                             "--center",
                             "508,406",
                             "--roi",
                             "508,527,8.7",
                             "--bar-roi",
                             "387,393,20.6",
                             "--bar-num",
                             "5",
                             "--self-test",
                             "--report",
                             "--out",
                             "lib"};
  const Finished refused = run(teach);
  // The exit code is 1 although "result" is true on the line: the self-test verdict counts as
  // well.
  EXPECT_EQ(refused.code, 1);
  ASSERT_EQ(refused.stdoutLines.size(), 1);
  const QJsonObject line = parse(refused.stdoutLines[0]);
  EXPECT_TRUE(line.value("result").toBool()) << "the plug-in's run itself is true";
  // The default of true makes a missing "ok" fail this check, so the verdict has to be present and
  // false.
  EXPECT_FALSE(line.value("selfTest").toObject().value("ok").toBool(true));
  EXPECT_TRUE(line.value("notWritten").toString().contains("--keep-ng"));
  // "files" is empty and the folder is absent: the line must not list files that were held back.
  EXPECT_TRUE(line.value("files").toArray().isEmpty());
  EXPECT_FALSE(QFileInfo::exists(path("lib/wheel-2-5spokes")));
  EXPECT_EQ(refused.stderrLines.filter("not put in").size(), 1)
      << refused.stderrLines.join('\n').toStdString();

  // The same arguments with one flag added, so the flag alone explains why the folder now exists.
  const Finished kept = run(teach + QStringList{"--keep-ng"});
  EXPECT_EQ(kept.code, 1) << "an NG model is still a false run";
  // Read from the file rather than from stdout, because the finder later has just the saved folder
  // to go by.
  const QJsonObject written = QJsonDocument::fromJson(readAll("lib/wheel-2-5spokes/result.json"))
                                  .object()
                                  .value("selfTest")
                                  .toObject();
  EXPECT_FALSE(written.value("ok").toBool(true));
  EXPECT_TRUE(written.value("reasons").toArray().contains(
      "the valve circle holds nothing that stands out from the rim"))
      << QJsonDocument(written).toJson().toStdString();
  EXPECT_TRUE(QFileInfo::exists(path("lib/wheel-2-5spokes/report.png")));
  // For a look: the report of a true run of an NG model.
  const QString shot = QStringLiteral(HUBVALVE_SCREENSHOTS_DIR "/run-report-self-test-ng.png");
  QDir().mkpath(QFileInfo(shot).path());
  // QFile::copy does not overwrite, so a picture left by an earlier test run has to go first.
  QFile::remove(shot);
  EXPECT_TRUE(QFile::copy(path("lib/wheel-2-5spokes/report.png"), shot));

  // run() starts hubvalve-run, so the finder needs a process of its own. The same working folder
  // makes "lib" the library written above.
  QProcess find;
  find.setWorkingDirectory(dir_.path());
  find.start(QStringLiteral(HUBVALVE_FIND_PATH),
             {"--models", "lib", "--out", "found", samples.filePath("wheel-2-5spokes.png")});
  ASSERT_TRUE(find.waitForFinished(60000));
  const QString warned = QString::fromUtf8(find.readAllStandardError());
  // The finder repeats the reason saved with the model, not just the fact that it was NG.
  EXPECT_TRUE(warned.contains("model wheel-2-5spokes was saved with a self-test NG: ") &&
              warned.contains("the valve circle holds nothing that stands out from the rim"))
      << warned.toStdString();
}

#ifdef Q_OS_UNIX
// A library another account reads (the host's service, a station's share):
// files 0666 and folders 0777 less the umask, as any other tool writes them.
// As root another account's read cannot be shown, so the mode bits are checked.
TEST_F(RunProgram, TheLibraryGetsThePermissionsOfTheUmask) {
  const QDir samples(QStringLiteral(HUBVALVE_SAMPLES_DIR));
  // 022 leaves reading open to others and 027 closes it, so a program that set fixed modes could
  // satisfy one of the two but not both.
  for (const char* umask : {"022", "027"}) {
    SCOPED_TRACE(umask);
    // The text is octal, as the shell reads it: "027" becomes 027, not decimal 27.
    const mode_t mask = static_cast<mode_t>(std::stoi(umask, nullptr, 8));
    const QString lib = QStringLiteral("lib-%1").arg(umask);
    // Twice: the second run replaces the folders of the first.
    for (int pass = 0; pass < 2; ++pass) {
      const Finished done =
          run({"--job", samples.filePath("job.json"), "--out", lib, "--report"}, {}, {}, umask);
      ASSERT_EQ(done.code, 0) << done.stderrLines.join('\n').toStdString();
    }
    int files = 0;
    int folders = 0;
    // Hidden entries are included, so a leftover staging folder or temporary file would be held to
    // the same modes.
    QDirIterator it(path(qPrintable(lib)), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    // The iterator yields what is below the folder but not the folder itself, so that one is put
    // in first.
    std::vector<QString> all{path(qPrintable(lib))};
    while (it.hasNext()) {
      all.push_back(it.next());
    }
    for (const QString& entry : all) {
      struct stat st {};
      // encodeName gives the path in the file system's own encoding, as stat needs it.
      ASSERT_EQ(::stat(QFile::encodeName(entry).constData(), &st), 0);
      const bool folder = S_ISDIR(st.st_mode);
      (folder ? folders : files) += 1;
      // 07777 cuts off the file-type bits of st_mode and keeps the permission and special bits.
      // Under umask 027 a file must then be 0640 and a folder 0750; under 022 they are 0644 and
      // 0755.
      EXPECT_EQ(st.st_mode & 07777, (folder ? 0777u : 0666u) & ~mask) << entry.toStdString();
    }
    // Lower bounds, so that a walk that found next to nothing cannot pass. The four model folders
    // and the library folder already make 5, which is above 4.
    EXPECT_GT(files, 20);
    EXPECT_GT(folders, 4);
  }
}
#endif

// The generic line: the stand-in's declared inputs by key, defaults for the
// rest, every published output as JSON, and one-line errors before any run.
TEST_F(RunProgram, AnyPlugInRunsWithTheInputsItsSchemaDeclares) {
  // "sub" is a folder, so this also covers folder expansion on the generic line: it adds gray.png
  // as the second run.
  Finished done = run({"--plugin", "{fake}", "--set", "center=10,20.5", "wheel.png", "sub"});
  ASSERT_EQ(done.code, 0) << done.stderrLines.join('\n').toStdString();
  ASSERT_EQ(done.stdoutLines.size(), 2);
  const QJsonObject line = parse(done.stdoutLines[0]);
  EXPECT_EQ(line.value("name"), "wheel");
  EXPECT_EQ(line.value("result"), true);
  const QJsonObject outputs = line.value("outputs").toObject();
  EXPECT_EQ(outputs.value("valveDis").toDouble(), 190.1);
  EXPECT_EQ(outputs.value("valveOffset").toInt(), 1234);
  EXPECT_EQ(outputs.value("center").toArray(), (QJsonArray{10, 20.5}));
  // An image output appears in the JSON as an object describing it, here by its OpenCV type name.
  EXPECT_EQ(outputs.value("valveTemplate").toObject().value("type"), "CV_8UC1");
  // backgroundThresh was not set: the plug-in got its declared default, 15.
  EXPECT_TRUE(
      line.value("log").toArray().at(1).toObject().value("text").toString().contains("thresh=15"))
      << done.stdoutLines[0].toStdString();
  EXPECT_EQ(parse(done.stdoutLines[1]).value("name"), "gray");

  // Now with a value for the input left at its default above, and with --out, so that the
  // published images are written as files too.
  done = run({"--plugin", "{fake}", "--set", "backgroundThresh=7", "--out", "gen", "wheel.png"});
  ASSERT_EQ(done.code, 0);
  EXPECT_TRUE(parse(done.stdoutLines[0])
                  .value("log")
                  .toArray()
                  .at(1)
                  .toObject()
                  .value("text")
                  .toString()
                  .contains("thresh=7"));
  // imread returns an empty matrix for a missing or undecodable file instead of throwing.
  EXPECT_FALSE(cv::imread(path("gen/wheel/valveTemplate.png").toStdString()).empty());

  // Arguments that have to be refused, each with a part of the expected message. The last case
  // shows that --set switches to the generic line, where the teach flags such as --bar-num are not
  // known.
  const struct {
    QStringList args;
    const char* cause;
  } errors[] = {
      {{"--set", "barNum=5"},
       "declares no input \"barNum\"; it declares: center (POINTF), backgroundThresh (INT)"},
      {{"--set", "backgroundThresh=high"}, "bad value for --set backgroundThresh (INT)"},
      {{"--set", "center=1"}, "bad value for --set center (POINTF): want X,Y"},
      {{"--set", "center"}, "bad --set \"center\" (want KEY=VALUE)"},
      {{"--set", "center=1,2", "--set", "center=3,4"},
       "--set center given twice (only a region input takes several)"},
      {{"--set", "center=1,2", "--bar-num", "5"}, "Unknown option 'bar-num'"},
  };
  for (const auto& e : errors) {
    done = run(QStringList{"--plugin", "{fake}"} + e.args + QStringList{"wheel.png"});
    EXPECT_EQ(done.code, 2) << e.args.join(' ').toStdString();
    // value(0) gives an empty string when stderr is empty, so the check fails without reading past
    // the list.
    EXPECT_TRUE(done.stderrLines.value(0).contains(QLatin1String(e.cause)))
        << done.stderrLines.join('\n').toStdString();
    EXPECT_TRUE(done.stdoutLines.isEmpty());
  }
}

// The two real plug-ins through the generic line: the teaching plug-in
// measures as through its own flags, the finder finds the turned sample wheels.
TEST_F(RunProgram, TheRealPlugInsRunThroughTheGenericLine) {
  const QString wheel = QStringLiteral(HUBVALVE_SAMPLES_DIR "/wheel-2-5spokes.png");
  // The same wheel, center and circles are given twice: here through the teach flags, below
  // through --set with the plug-in's own keys ROI and barROI.
  const Finished own = run({wheel, "--center", "508,406", "--roi", "396,453,8.7", "--bar-roi",
                            "387,393,20.6", "--bar-num", "5", "--out", "own"});
  ASSERT_EQ(own.code, 0) << own.stderrLines.join('\n').toStdString();
  const Finished generic = run({"--set", "center=508,406", "--set", "ROI=396,453,8.7", "--set",
                                "barROI=387,393,20.6", "--set", "barNum=5", wheel});
  ASSERT_EQ(generic.code, 0) << generic.stderrLines.join('\n').toStdString();
  const QJsonObject a = parse(own.stdoutLines.value(0)).value("outputs").toObject();
  const QJsonObject b = parse(generic.stdoutLines.value(0)).value("outputs").toObject();
  for (const char* key : {"valveOffset", "withinOffset", "valveDis", "center"}) {
    // Compared without a tolerance: the same plug-in with the same inputs must give identical
    // figures on both ways in.
    EXPECT_EQ(a.value(key), b.value(key)) << key;
  }

  const QString views = QStringLiteral(HUBVALVE_SAMPLE_VIEWS);
  // The two string literals are joined by the preprocessor stage into a single "modelDir=<folder>"
  // argument.
  const Finished found =
      run({"--plugin", FIND_PLUGIN_PATH, "--set", "modelDir=" HUBVALVE_SAMPLE_LIBRARY,
           views + "/wheel-2-5spokes-turn-68.png", views + "/wheel-3-7spokes-turn-208.png"});
  ASSERT_EQ(found.code, 0) << found.stderrLines.join('\n').toStdString();
  ASSERT_EQ(found.stdoutLines.size(), 2);
  // The file names tell which wheel was turned and by how much; the plug-in must answer with the
  // name of the unturned model.
  EXPECT_EQ(parse(found.stdoutLines[0]).value("outputs").toObject().value("model"),
            "wheel-2-5spokes");
  EXPECT_EQ(parse(found.stdoutLines[1]).value("outputs").toObject().value("model"),
            "wheel-3-7spokes");

  // What the plug-in warns about reaches the person, not only stdout's JSON.
  const Finished missing = run({"--plugin", FIND_PLUGIN_PATH, "--set", "modelDir=nowhere", wheel});
  EXPECT_EQ(missing.code, 1);
  // The pattern is anchored at the start of the line, so the message has to carry the program's
  // and the image's name before the plug-in's text.
  EXPECT_EQ(missing.stderrLines
                .filter(QRegularExpression("^hubvalve-run: wheel-2-5spokes: plug-in warning: .*"
                                           "model library .*nowhere does not exist"))
                .size(),
            1)
      << missing.stderrLines.join('\n').toStdString();
}

// A camera image the plug-in refuses (16-bit): the cause is on stderr, by name.
TEST_F(RunProgram, TheRealPlugInsRefusalIsSaidOnStderr) {
  // PNG can hold 16-bit gray, so the file decodes without trouble and the refusal comes from the
  // plug-in, not from reading the image.
  ASSERT_TRUE(cv::imwrite(path("deep.png").toStdString(), cv::Mat(48, 64, CV_16UC1, 4096)));
  const Finished done = run({"deep.png", "--center", "32,24", "--roi", "10,10,3", "--bar-roi",
                             "20,20,4", "--bar-num", "5"});
  // A refused image is a false run, exit code 1, unlike a wrong argument, which gives 2.
  EXPECT_EQ(done.code, 1);
  EXPECT_TRUE(done.stderrLines.value(0).startsWith("hubvalve-run: deep: plug-in warning: "))
      << done.stderrLines.join('\n').toStdString();
}

// Lists a folder sorted by name, hidden entries included. The expected lists in the tests have to
// be written in that order, and a leftover hidden staging folder would show up as an extra entry.
QStringList entries(const QString& dir) {
  return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

TEST_F(RunProgram, ABatchCarriesOnPastAnImageThatCannotBeDecoded) {
  // The first 60 bytes hold the PNG signature (8 bytes) and the header chunk (25 bytes) but not
  // the full pixel data. The file is thus recognized as a PNG and fails while decoding, whereas
  // broken.png is not a picture from its first byte.
  writeFile("truncated.png", readAll("wheel.png").left(60));
  writeFile("job.json",
            R"({"images": ["wheel.png", "truncated.png", "broken.png", "sub/gray.png"]})");
  const Finished done = run({"--job", "job.json", "--plugin", "{fake}", "--out", "o", "-j", "2"});
  EXPECT_EQ(done.code, 1);
  ASSERT_EQ(done.stdoutLines.size(), 4);
  const QString all = done.stderrLines.join('\n');
  for (const char* name : {"truncated", "broken"}) {
    SCOPED_TRACE(name);
    // Result lines come in job order even with two workers, so the failed images are at index 1
    // and 2.
    const QJsonObject result = parse(done.stdoutLines[QString(name) == "truncated" ? 1 : 2]);
    EXPECT_EQ(result.value("name"), name);
    EXPECT_EQ(result.value("result"), false);
    EXPECT_TRUE(result.value("error").toString().startsWith("cannot decode image "));
    EXPECT_TRUE(
        all.contains(QStringLiteral("hubvalve-run: %1: failed: cannot decode image").arg(name)))
        << all.toStdString();
    // Its own folder records the failure.
    QFile json(path("o/") + name + "/result.json");
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(json.readAll()).object().value("error"),
              result.value("error"));
  }
  EXPECT_EQ(parse(done.stdoutLines[3]).value("result"), true);  // the run after them went ahead
  // The closing line counts undecodable images as "failed", apart from "false", which is the
  // plug-in's own answer.
  EXPECT_TRUE(
      done.stderrLines.last().startsWith("hubvalve-run: 4 runs: 2 true, 0 false, 2 failed in "))
      << all.toStdString();
}

// HUBVALVE_FAIL_WRITES makes writes of matching files fail half-way, as a full disk does.
struct WriteFailure {
  // The label becomes the gtest case name, so it has to stay free of spaces and punctuation.
  const char* label;
  // The value handed over in HUBVALVE_FAIL_WRITES: a file name, or a pattern with * that matches
  // several.
  const char* pattern;
  bool folderWritten;      // out/wheel exists afterwards
  // Compared with the start of the message, so text that follows may differ.
  const char* errorStart;  // of "error" on stdout
};

// Makes gtest show the label of a failed case rather than the bytes of the struct.
void PrintTo(const WriteFailure& c, std::ostream* os) {
  *os << c.label;
}

// RunProgram already is a testing::Test, so the parameter interface is added beside it instead of
// deriving from TestWithParam.
class RunProgramWriteFailure : public RunProgram,
                               public ::testing::WithParamInterface<WriteFailure> {};

TEST_P(RunProgramWriteFailure, TurnsTheRunIntoAFailureAndLeavesNoPartialFile) {
  const WriteFailure& c = GetParam();
  // --report is on so that report.png is written at all; without it the "Report" case would have
  // no write to fail.
  const Finished done = run({"wheel.png", "--plugin", "{fake}", "--out", "out", "-q", "--report"},
                            {QStringLiteral("HUBVALVE_FAIL_WRITES=") + c.pattern});
  EXPECT_EQ(done.code, 1);
  ASSERT_EQ(done.stdoutLines.size(), 1);
  const QJsonObject result = parse(done.stdoutLines[0]);
  EXPECT_EQ(result.value("result"), false);
  EXPECT_TRUE(result.value("error").toString().startsWith(c.errorStart))
      << result.value("error").toString().toStdString();
  EXPECT_TRUE(done.stderrLines.join('\n').contains("wheel: failed: "));
  // Only complete files, all of them listed; nothing half-written, no staging folder.
  EXPECT_EQ(entries(path("out")), c.folderWritten ? QStringList{"wheel"} : QStringList{});
  if (c.folderWritten) {
    QStringList listed;
    for (const QJsonValue& file : result.value("files").toArray()) {
      listed << file.toString();
    }
    // "files" comes in the program's own order, while entries() sorts by name, so the list is
    // sorted before the two are compared.
    listed.sort();
    EXPECT_EQ(entries(path("out/wheel")), listed);
    QFile json(path("out/wheel/result.json"));
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    // The saved result.json has to contain the failure as well, not the success it would have
    // reported had the write gone through.
    EXPECT_EQ(QJsonDocument::fromJson(json.readAll()).object(), withoutTimes(result));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunProgramWriteFailure,
    ::testing::Values(
        WriteFailure{"DisplayImage", "image.png", true, "cannot write image.png: injected"},
        WriteFailure{"EveryPng", "*.png", true, "cannot write image.png: injected"},
        WriteFailure{"Report", "report.png", true, "cannot write report.png: injected"},
        WriteFailure{"ResultJson", "result.json", false,
                     "cannot write result.json: injected write failure; "},
        WriteFailure{"Everything", "*", false, "cannot write result.json: injected"}),
    [](const ::testing::TestParamInfo<WriteFailure>& p) { return std::string(p.param.label); });

TEST_F(RunProgram, ASecondRunReplacesTheFolderWholeOrRefusesToTouchIt) {
  // The first run fills the folder with more files than the second one will write, report.png
  // among them.
  ASSERT_EQ(run({"wheel.png", "--plugin", "{fake}", "--out", "o", "-q", "--report"}).code, 0);
  ASSERT_TRUE(QFile::exists(path("o/wheel/report.png")));
  // Without the report and the model the old files must not linger.
  ASSERT_EQ(
      run({"wheel.png", "--plugin", "{fake}", "--out", "o", "-q", "--outputs", "json,image"}).code,
      0);
  // One entry in "o": the old folder was replaced in place, with no backup or staging copy left
  // beside it.
  EXPECT_EQ(entries(path("o")), QStringList{"wheel"});
  EXPECT_EQ(entries(path("o/wheel")), (QStringList{"image.png", "result.json"}));

  // A folder this program did not write is never deleted.
  ASSERT_TRUE(QDir(dir_.path()).mkpath("o/gray"));
  writeFile("o/gray/notes.txt", "mine");
  // gray.png would be written to o/gray, the folder that now holds a foreign file.
  const Finished foreign = run({"sub/gray.png", "--plugin", "{fake}", "--out", "o", "-q"});
  EXPECT_EQ(foreign.code, 1);
  EXPECT_TRUE(parse(foreign.stdoutLines.value(0))
                  .value("error")
                  .toString()
                  .contains("holds notes.txt, not written by this program"));
  // After the refusal the folder holds exactly what it held before, with no result.json added to
  // it.
  EXPECT_EQ(entries(path("o/gray")), QStringList{"notes.txt"});
  EXPECT_EQ(entries(path("o")), (QStringList{"gray", "wheel"}));
}

// Arguments and the exact files they lead to, listed by name because entries() returns them
// sorted.
struct OutputChoice {
  QStringList args;
  QStringList files;
};

// The cases share one output folder, so each run also has to clear away the files of the one
// before. After "templates" the folder has no result.json, and the next run must still recognize
// it as its own.
TEST_F(RunProgram, OutputsNameTheFilesWritten) {
  const OutputChoice cases[] = {
      {{"--outputs", "json"}, {"result.json"}},
      {{"--outputs", "templates"}, {"barTemplate.png", "valveTemplate.png"}},
      {{"--outputs", "json,model,report"},
       {"baseImage.png", "baseImage.tiff", "report.png", "result.json"}},
      {{},
       {"background.png", "barTemplate.png", "baseImage.png", "baseImage.tiff", "image.png",
        "result.json", "valveTemplate.png"}},
  };
  for (const OutputChoice& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    ASSERT_EQ(run(QStringList{"wheel.png", "--plugin", "{fake}", "--out", "o", "-q"} + c.args).code,
              0);
    EXPECT_EQ(entries(path("o/wheel")), c.files);
  }
}

TEST_F(RunProgram, PngLevelReachesTheEncoder) {
  ASSERT_TRUE(cv::imwrite(path("noise.png").toStdString(), [] {
    cv::Mat m(200, 300, CV_8UC1);
    cv::randu(m, 0, 8);  // a few gray levels: compresses well, but only when asked to
    return m;
  }()));
  qint64 sizes[2];
  for (int level : {0, 9}) {
    ASSERT_EQ(run({"noise.png", "--plugin", "{fake}", "--out", "o", "-q", "--png-level",
                   QString::number(level)})
                  .code,
              0);
    // level / 9 maps level 0 to index 0 and level 9 to index 1.
    sizes[level / 9] = QFileInfo(path("o/noise/image.png")).size();
  }
  // 300 * 200 * 3 = 180000 bytes of pixels. Uncompressed data plus the PNG framing must be larger
  // than that, so a smaller file would mean that level 0 was ignored.
  EXPECT_GT(sizes[0], 300 * 200 * 3);  // stored: every byte of the RGB image
  EXPECT_LT(sizes[1], sizes[0] / 10);
}

TEST_F(RunProgram, WorkersKeepTheJobOrderOnStdout) {
  // Twelve images in three sizes that take turns: 40x60, 440x660 and 840x1260 in rows by columns.
  // The two-digit names w00 to w11 sort as text in the same order as by number, which the last
  // check relies on.
  QStringList images;
  for (int i = 0; i < 12; ++i) {
    // Sizes that differ a lot, so that the workers finish out of order.
    const QString name = QStringLiteral("w%1.png").arg(i, 2, 10, QLatin1Char('0'));
    ASSERT_TRUE(
        cv::imwrite(path(name.toLatin1()).toStdString(),
                    cv::Mat(40 + (i % 3) * 400, 60 + (i % 3) * 600, CV_8UC3, cv::Scalar::all(i))));
    images << name;
  }
  QStringList names[2];
  // One worker first as the reference, then four. Both write to "o", so the second pass replaces
  // the folders of the first.
  for (int k = 0; k < 2; ++k) {
    const Finished done =
        run(images + QStringList{"--plugin", "{fake}", "--out", "o", "-j", k ? "4" : "1"});
    EXPECT_EQ(done.code, 0);
    for (const QString& line : done.stdoutLines) {
      names[k] << parse(line).value("name").toString();
    }
    // Progress lines follow the same order.
    EXPECT_EQ(done.stderrLines.filter("] w").size(), 12);
    // The filter keeps the order of the lines, so the first match is the first progress line
    // printed.
    EXPECT_TRUE(done.stderrLines.filter("] w").first().endsWith("[1/12] w00: true"));
  }
  EXPECT_EQ(names[0].size(), 12);
  // Four workers must give the same order as one, and the check below shows that this order is the
  // one on the command line.
  EXPECT_EQ(names[1], names[0]);
  QStringList sorted = names[0];
  sorted.sort();
  EXPECT_EQ(names[0], sorted);
}

TEST_F(RunProgram, FoldersAndStdinAreImagesToo) {
  // A second image format in the folder and a text file beside it: the folder must yield both
  // pictures and pass over readme.txt without an error.
  ASSERT_TRUE(cv::imwrite(path("sub/other.bmp").toStdString(), cv::Mat(8, 8, CV_8UC1, 1)));
  writeFile("sub/readme.txt", "not an image");
  const Finished folder = run({"sub", "wheel.png", "--plugin", "{fake}", "--out", "o", "-q"});
  EXPECT_EQ(folder.code, 0);
  QStringList names;
  for (const QString& line : folder.stdoutLines) {
    names << parse(line).value("name").toString();
  }
  // The folder's images come first, sorted by name, and then wheel.png, as the arguments were
  // given.
  EXPECT_EQ(names, (QStringList{"gray", "other", "wheel"}));

  const Finished piped =
      run({"-", "--plugin", "{fake}", "--out", "o", "-q"}, {}, readAll("wheel.png"));
  EXPECT_EQ(piped.code, 0);
  // An image from stdin has no file name to derive a run name from, so it is called "stdin", and
  // its output folder as well.
  EXPECT_EQ(parse(piped.stdoutLines.value(0)).value("name"), "stdin");
  EXPECT_TRUE(QFile::exists(path("o/stdin/image.png")));

  // A job on stdin: its relative paths are the working folder's.
  const Finished job = run({"--job", "-", "--plugin", "{fake}", "--out", "o", "-q"}, {},
                           R"({"images": [{"image": "sub/gray.png", "name": "piped-job"}]})");
  EXPECT_EQ(job.code, 0) << job.stderrLines.join('\n').toStdString();
  // "image" is reported as a full path, built from the working folder since a job on stdin has no
  // folder of its own.
  EXPECT_EQ(parse(job.stdoutLines.value(0)).value("image"), path("sub/gray.png"));
}

// What the host says before a run, without changing what the plug-in gets.
struct HostWarning {
  const char* label;
  // Added to the usual circles. "keep" is a marker for the test alone and does not reach the
  // program.
  QStringList args;
  const char* warning;  // empty: no host warning at all
};

// Prints the label for a failed case; the struct holds a QStringList, whose bytes would say
// nothing.
void PrintTo(const HostWarning& c, std::ostream* os) {
  *os << c.label;
}

// Takes its folder and run() from RunProgram and its cases through the parameter interface.
class RunProgramHostWarning : public RunProgram,
                              public ::testing::WithParamInterface<HostWarning> {};

TEST_P(RunProgramHostWarning, IsSaidOnStderrAndKeptInResultJson) {
  // A complete set of inputs, so that the usual case raises no warning about missing circles or
  // spokes and the one under test stands alone.
  const QStringList circles = {"--roi", "10,11,5", "--bar-roi", "20,21,6", "--bar-num", "5"};
  // "keep" in the arguments leaves the standard circles out, which the cases about missing circles
  // need. The regular expression then removes the marker itself and passes the rest on.
  const Finished done = run(QStringList{"wheel.png", "--plugin", "{fake}", "--out", "o"} +
                            (GetParam().args.contains("keep") ? QStringList{} : circles) +
                            GetParam().args.filter(QRegExp("^(?!keep$)")));
  ASSERT_EQ(done.code, 0);
  const QStringList warnings = done.stderrLines.filter(": warning: ");
  const QJsonArray recorded = parse(done.stdoutLines.value(0)).value("warnings").toArray();
  // An empty string marks the case without a warning; contains("") would be true for every line
  // and prove nothing.
  if (*GetParam().warning == '\0') {
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
    EXPECT_TRUE(recorded.isEmpty());
    return;
  }
  ASSERT_EQ(warnings.size(), 1) << done.stderrLines.join('\n').toStdString();
  EXPECT_TRUE(warnings[0].startsWith("hubvalve-run: wheel: warning: "));
  EXPECT_TRUE(warnings[0].contains(QLatin1String(GetParam().warning))) << warnings[0].toStdString();
  ASSERT_EQ(recorded.size(), 1);
  // stderr and result.json carry the same wording; the line on stderr just has the program and the
  // image name in front.
  EXPECT_TRUE(warnings[0].endsWith(recorded[0].toString()));
}

// The case arguments follow the standard ones. "ZeroRadius" thus adds a second --roi to a good one
// and must name just the bad circle, and in "NoSpokes" the later --bar-num 0 has to win over 5.
// "NoCircle" expects one warning, so the missing valve circle is not reported a second time there.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunProgramHostWarning,
    ::testing::Values(HostWarning{"Clean", {}, ""},
                      HostWarning{
                          "ClassifyWithoutBackground", {"--classify", "1"}, "classification is on"},
                      HostWarning{"BackgroundMissing",
                                  {"--ibackground", "1", "--background-id", "77"},
                                  "backGround/77.BMP is missing"},
                      HostWarning{"BackgroundOfAnotherSize",
                                  {"--ibackground", "1", "--background-id", "1"},
                                  "backGround/1.BMP is 1024x768, the image 64x48"},
                      HostWarning{"ZeroRadius", {"--roi", "1,2,0"}, "--roi 1,2,0: radius <= 0"},
                      HostWarning{"NoSpokes", {"--bar-num", "0"}, "barNum is 0"},
                      HostWarning{"NoCircle", {"keep", "--bar-num", "5"}, "no circle given"},
                      HostWarning{"NoValveCircle",
                                  {"keep", "--bar-roi", "1,2,3", "--bar-num", "5"},
                                  "no valve circle given"}),
    [](const ::testing::TestParamInfo<HostWarning>& p) { return std::string(p.param.label); });

TEST_F(RunProgram, QuietKeepsOnlyFailuresAndTheClosingLine) {
  const Finished done =
      run({"wheel.png", "sub/gray.png", "--plugin", "{fake}", "--classify", "1", "-q"});
  EXPECT_EQ(done.code, 0);
  ASSERT_EQ(done.stderrLines.size(), 1) << done.stderrLines.join('\n').toStdString();
  EXPECT_TRUE(done.stderrLines[0].startsWith("hubvalve-run: 2 runs: 2 true"));
}

TEST_F(RunProgram, HelpAndVersionSayWhatTheProgramIs) {
  const Finished help = run({"--help"});
  EXPECT_EQ(help.code, 0);
  const QString text = help.stdoutLines.join('\n');
  // These parts show that the help also explains the job file's key and the default beside a flag,
  // not just the flag's name.
  for (const char* part : {"Examples:", "Exit codes:", "--bar-num N", "[barNum: ", "default 15",
                           "--png-level N", "-j, --jobs N"}) {
    EXPECT_TRUE(text.contains(QString::fromUtf8(part))) << part;
  }
  // Qt's command line parser can offer --help-all by itself; the program's own text must not list
  // it.
  EXPECT_FALSE(text.contains("--help-all"));

  // With a plug-in named, --version adds a second line with the path of the library in use.
  const Finished version = run({"--version", "--plugin", "{fake}"});
  EXPECT_EQ(version.code, 0);
  ASSERT_EQ(version.stdoutLines.size(), 2);
  EXPECT_TRUE(version.stdoutLines[0].startsWith("hubvalve-run "));
  EXPECT_EQ(version.stdoutLines[1], QStringLiteral("plug-in: ") + FAKE_PLUGIN_PATH);
}

// One refused command line. The message is a part of the single line expected on stderr, and the
// label serves as the gtest case name.
struct InputError {
  const char* label;
  QStringList args;
  const char* message;
};

// Shows the label of a failed case instead of the struct's raw content.
void PrintTo(const InputError& c, std::ostream* os) {
  *os << c.label;
}

// Each case starts from the fixture's prepared folder, where bad.json, missing.json, empty and
// used are waiting for it.
class RunProgramInputError : public RunProgram, public ::testing::WithParamInterface<InputError> {};

// Exit code 2 stands for input that is refused before a run, so stdout, which carries one line per
// run, has to stay empty.
TEST_P(RunProgramInputError, ExitsTwoWithOneLineNamingTheCause) {
  const Finished done = run(GetParam().args);
  EXPECT_EQ(done.code, 2);
  EXPECT_TRUE(done.stdoutLines.isEmpty());
  // Exactly one line: neither progress nor a closing summary may follow the cause.
  ASSERT_EQ(done.stderrLines.size(), 1);
  EXPECT_TRUE(done.stderrLines[0].startsWith("hubvalve-run: "));
  EXPECT_TRUE(done.stderrLines[0].contains(QLatin1String(GetParam().message)))
      << done.stderrLines[0].toStdString();
}

// Several cases also fix the order of the checks. "JobWithRunFlags" names a broken job file, yet
// the expected message is about the flags, so those are looked at before the file is parsed.
// "SameNameTwice" gives two spellings of one path, whose base name "wheel" is the same and would
// make the second run overwrite the first. 1e400 is above the largest double, about 1.8e308, so it
// must be reported as out of range instead of becoming infinity.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunProgramInputError,
    ::testing::Values(
        InputError{"MissingImage", {"nope.png", "--plugin", "{fake}"}, "image not found: "},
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
        InputError{"NoImage", {"--plugin", "{fake}"}, "expected an image, a folder"},
        InputError{"SameNameTwice",
                   {"wheel.png", "sub/../wheel.png", "--plugin", "{fake}"},
                   "two images would share the output folder \"wheel\""},
        InputError{"StdinTwice", {"-", "-", "--plugin", "{fake}"}, "read only once"},
        InputError{"FolderWithoutImages", {"empty", "--plugin", "{fake}"}, "no images"},
        InputError{"JobWithRunFlags",
                   {"--job", "bad.json", "--bar-num", "5"},
                   "--job takes no image and no input flags"},
        InputError{"UnknownOutput", {"wheel.png", "--outputs", "json,pdf"}, "\"pdf\""},
        InputError{"PngLevelRange", {"wheel.png", "--png-level", "10"}, "want 0..9"},
        InputError{"ZeroWorkers", {"wheel.png", "-j", "0"}, "bad value for -j"},
        InputError{"KeepExisting",
                   {"wheel.png", "--keep-existing", "--out", "used", "--plugin", "{fake}"},
                   "used/wheel exists and --keep-existing is set"},
        InputError{"UnknownFlag",
                   {"wheel.png", "--frobnicate"},
                   "Unknown option 'frobnicate'; see --help"},
        InputError{"NumberOutOfRange",
                   {"wheel.png", "--center", "1e400,4", "--plugin", "{fake}"},
                   "(1e400 is out of range)"},
        InputError{"SetNumberOutOfRange",
                   {"wheel.png", "--plugin", "{fake}", "--set", "center=1e400,4"},
                   "bad value for --set center (POINTF): 1e400 is out of range"},
        // Its model library would quietly stay at the default: it needs --set.
        InputError{"AnotherPlugInWithoutSet",
                   {"wheel.png", "--plugin", FIND_PLUGIN_PATH},
                   "declares the input \"modelDir\", which the teach line's flags do not set"}),
    [](const ::testing::TestParamInfo<InputError>& p) { return std::string(p.param.label); });

}  // namespace
