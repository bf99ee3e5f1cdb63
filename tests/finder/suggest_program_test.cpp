// `hubvalve-run --suggest` as a user runs it, and the teach run's warning about
// a valve circle drawn where no valve is.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <random>

#include "tools/suggest/suggest_cli.h"
#include "tools/synth/wheel_synth.h"

namespace {

// What one run of the program left behind. The code starts at -1, a value none of the tests here
// expect, so a run that sets nothing cannot pass for a result.
struct Ran {
  int code = -1;
  QByteArray out, err;
};

// Starts the built program and blocks until it ends or 60 seconds have passed. The child works in
// workDir, so bare names in the arguments, such as "flat.png", are looked up in the test's own
// folder.
Ran run(const QStringList& args, const QString& workDir) {
  QProcess p;
  p.setWorkingDirectory(workDir);
  p.start(QStringLiteral(HUBVALVE_RUN_PATH), args);
  p.waitForFinished(60000);
  // The exit code has no meaning after a crash, so a crash is reported as -1 and fails the
  // comparison with 0, 1 or 2.
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
          p.readAllStandardError()};
}

// Gives each test a fresh temporary folder with a rendered six-spoke wheel, a featureless image
// and the wheel's true geometry. The folder goes when dir_ is destroyed.
class SuggestProgram : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // Station and wheel type draw from this one generator in turn, so an added or reordered draw
    // gives the tests another wheel.
    std::mt19937 gen(77);
    const cv::Size size(800, 600);
    const hubvalve::synth::Station station = hubvalve::synth::randomVariedStation(gen, size);
    const hubvalve::synth::WheelType type = hubvalve::synth::randomWheelType(gen, 6, size);
    const hubvalve::synth::WheelCase wc =
        hubvalve::synth::placeWheel(type, station, {400, 300}, 20);
    // Taken from the same placed wheel that is rendered next, so the truth and the picture agree.
    truth_ = hubvalve::synth::wheelTruth(wc);
    image_ = dir_.filePath("wheel.png");
    ASSERT_TRUE(
        cv::imwrite(image_.toStdString(), hubvalve::synth::renderWheel(station, wc.wheel, 3)));
    // One grey level throughout: as the image it has no circle to find, and at 800x600 it matches
    // the wheel image when passed as background.
    ASSERT_TRUE(cv::imwrite(dir_.filePath("flat.png").toStdString(),
                            cv::Mat(600, 800, CV_8UC1, cv::Scalar(80))));
  }
  QTemporaryDir dir_;
  QString image_;
  hubvalve::synth::WheelTruth truth_;
};

TEST_F(SuggestProgram, PrintsAJobEntryAndWritesTheReport) {
  const Ran r = run({"--suggest", image_, "--report", "--out", dir_.filePath("rep")}, dir_.path());
  ASSERT_EQ(r.code, 0) << r.err.constData();
  // The whole of standard output must parse as JSON. A stray line there would give an empty
  // object, which is why messages belong on standard error.
  const QJsonObject entry = QJsonDocument::fromJson(r.out).object();
  // Qt returns the keys sorted, so this alphabetical list also rejects an additional key.
  EXPECT_EQ(entry.keys(), (QStringList{"barNum", "barRoi", "center", "image", "roi"}));
  EXPECT_EQ(entry.value("barNum").toInt(), 6);
  const QJsonArray centre = entry.value("center").toArray();
  EXPECT_NEAR(centre[0].toDouble(), truth_.centre.x, 1.0);
  EXPECT_NEAR(centre[1].toDouble(), truth_.centre.y, 1.0);
  // roi holds a list of circles; the first one's leading two numbers are its centre.
  const QJsonArray roi = entry.value("roi").toArray()[0].toArray();
  EXPECT_NEAR(roi[0].toDouble(), truth_.valvePoint.x, 3.0);
  EXPECT_NEAR(roi[1].toDouble(), truth_.valvePoint.y, 3.0);
  EXPECT_TRUE(r.err.contains("valve candidate 1:"));
  const cv::Mat picture = cv::imread(dir_.filePath("rep/suggest.png").toStdString());
  ASSERT_FALSE(picture.empty());
  // The pictures' colours: the spoke circle cyan, the first candidate magenta, the centre yellow.
  for (const cv::Scalar& colour :
       {cv::Scalar(255, 255, 0), cv::Scalar(255, 0, 255), cv::Scalar(0, 255, 255)}) {
    // Equal lower and upper bounds keep just the pixels of that exact BGR colour, so blended line
    // edges do not count.
    cv::Mat exact;
    cv::inRange(picture, colour, colour, exact);
    EXPECT_GT(cv::countNonZero(exact), 0) << colour;
  }
  // For a look, beside the other pictures' screenshots.
  QDir().mkpath(QStringLiteral(HUBVALVE_SCREENSHOTS_DIR));
  cv::imwrite(HUBVALVE_SCREENSHOTS_DIR "/suggest.png", picture);
  // Pixels to at most two places, as printed: no binary rounding tail.
  EXPECT_FALSE(QRegularExpression("\\.\\d{3}").match(QString::fromUtf8(r.out)).hasMatch())
      << r.out.constData();
}

// The printed numbers read back as the decimals they were rounded to.
TEST(SuggestNumbers, RoundToTheDecimalTheyPrintAs) {
  // Trailing zeros are dropped, so 507.995 at two places prints as 508. 7.55 is stored slightly
  // below its decimal value and must still round up to 7.6.
  const struct {
    double v;
    int decimals;
    const char* printed;
  } cases[] = {{7.6049, 1, "7.6"},  {7.55, 1, "7.6"},       {0.29, 1, "0.3"},
               {507.995, 2, "508"}, {406.127, 2, "406.13"}, {-3.14159, 2, "-3.14"}};
  for (const auto& c : cases) {
    const double r = hubvalve::roundedToDecimals(c.v, c.decimals);
    EXPECT_EQ(QJsonDocument(QJsonArray{r}).toJson(QJsonDocument::Compact),
              QByteArray("[") + c.printed + "]")
        << c.v;
  }
}

TEST_F(SuggestProgram, FailuresAndInputErrors) {
  // A readable image without a wheel ends with 1, while unreadable files and wrong arguments end
  // with 2.
  const struct {
    QStringList args;
    int code;
    const char* says;
  } cases[] = {
      {{"--suggest", "flat.png"}, 1, "no wheel circle"},
      {{"--suggest", "missing.png"}, 2, "cannot read image"},
      {{"--suggest", image_, "--center", "12"}, 2, "--center"},
      {{"--suggest", image_, "--background", "flat.png"}, 0, ""},
      {{"--suggest", image_, "--background", "missing.png"}, 2, "background"},
      {{"--suggest", image_, "other.png"}, 2, "one image"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const Ran r = run(c.args, dir_.path());
    EXPECT_EQ(r.code, c.code) << r.err.constData();
    EXPECT_TRUE(r.err.contains(c.says)) << r.err.constData();
  }
}

// A teach run whose valve circle sits in an empty window still runs, and says so.
TEST_F(SuggestProgram, TeachRunWarnsOfAValveCircleOnNothing) {
  const double d = truth_.valveDistance;
  const QString centre = QStringLiteral("%1,%2").arg(truth_.centre.x).arg(truth_.centre.y);
  const QString spoke = QStringLiteral("%1,%2,%3")
                            .arg(truth_.spokeRoi.x)
                            .arg(truth_.spokeRoi.y)
                            .arg(truth_.spokeRoi.r);
  // One spoke period round from the valve (60 degrees for six spokes): the same
  // place in another window, where nothing valve-like is.
  const double a = (truth_.valveAngleDeg + 60.0) * CV_PI / 180.0;
  // Angles run counter-clockwise while image y grows downwards, hence the minus. A valve at 30
  // degrees gives 90 here, which is d pixels straight above the centre.
  const QString wrongValve = QStringLiteral("%1,%2,%3")
                                 .arg(truth_.centre.x + d * std::cos(a))
                                 .arg(truth_.centre.y - d * std::sin(a))
                                 .arg(truth_.valveRoi.r);
  const Ran r = run({image_, "--center", centre, "--roi", wrongValve, "--bar-roi", spoke,
                     "--bar-num", "6", "--out", dir_.filePath("out")},
                    dir_.path());
  EXPECT_EQ(r.code, 0) << r.err.constData();
  EXPECT_TRUE(r.err.contains("teach circles: valve circle")) << r.err.constData();
  // The spoke circle is the true one, so a complaint about it would be a false alarm.
  EXPECT_FALSE(r.err.contains("no spoke")) << r.err.constData();
  QFile result(dir_.filePath("out/wheel/result.json"));
  ASSERT_TRUE(result.open(QIODevice::ReadOnly));
  const QJsonArray warnings =
      QJsonDocument::fromJson(result.readAll()).object().value("warnings").toArray();
  // One matching warning is enough, wherever it stands; a result without warnings leaves this
  // false.
  bool named = false;
  for (const QJsonValue& w : warnings) {
    named = named || w.toString().contains("suggested roi");
  }
  EXPECT_TRUE(named);
}

}  // namespace
