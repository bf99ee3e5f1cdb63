// algEg::run through the substitute host: what is read, what is published and
// when a run stops.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <opencv2/imgcodecs.hpp>

#include <memory>

#include "plugin/alg_eg.h"
#include "plugin/stored_background.h"
#include "tests/plugin/run_fixture.h"
#include "tests/support/log_capture.h"

namespace {

using hubvalve_test::LogCapture;
using hubvalve_test::RunHost;

// Tests compare the whole list, so a changed reading order fails just as a missing key does. The
// stop table takes its first 0 or 8 entries: mid(0, 0) is empty, mid(0, 8) is everything.
const QStringList kInputOrder = {
    "ROI",       "barROI",      "barNum", "flagCircle", "backgroundThresh",
    "ifClasify", "ibackground", "center"};

// Four keys (center, barNum, flagCircle, backgroundThresh) are also inputs, so the recorded reads
// and publications have to be compared separately.
const QStringList kOutputOrder = {"valveTemplate",    "image",       "center",      "valveDis",
                                  "valveWidth",       "valveOffset", "barTemplate", "withinOffset",
                                  "barNum",           "flagCircle",  "baseImage",   "weightMat",
                                  "backgroundThresh", "background"};

// Builds a new algEg for each call, so nothing kept in the object can pass from one run to the
// next. The host belongs to the caller and still holds the recorded calls and outputs afterwards.
bool runOnce(RunHost& host) {
  algEg algo;
  return algo.run(&host.source, &host.channel);
}

// A run that stops early: its result, what it read, and the warning it names.
struct StopCase {
  // Becomes part of the generated test name, so it must be unique in the table and use only
  // letters, digits or underscores.
  const char* label;
  // A plain function pointer: the table's lambdas convert to it only while they capture nothing.
  // It changes a host that is already complete, so each case departs from a working run in one
  // respect.
  void (*prepare)(RunHost&);
  int inputsRead;            // 0 or all eight
  const char* warning;       // the stop's own warning
  const char* causeWarning;  // a warning naming the cause before it, or null
};

const StopCase kStops[] = {
    {"EmptyName", [](RunHost& h) { h.source.record.name.clear(); }, 0, "tarlo, obj is empty",
     nullptr},
    {"EmptyImage", [](RunHost& h) { h.source.record.image = cv::Mat(); }, 8, "tarlo, gray is empty",
     nullptr},
    {"TwoChannels",
     [](RunHost& h) { h.source.record.image = cv::Mat(1000, 1000, CV_8UC2, cv::Scalar(9, 9)); }, 8,
     "tarlo, gray is empty", nullptr},
    {"SixteenBitColour",
     [](RunHost& h) { h.source.record.image = cv::Mat(1000, 1000, CV_16UC3, cv::Scalar::all(9)); },
     8, "tarlo, gray is empty", "tarlo, camera image is not 8-bit"},
    {"FloatGray",
     [](RunHost& h) { h.source.record.image = cv::Mat(1000, 1000, CV_32FC1, cv::Scalar(0.5)); }, 8,
     "tarlo, gray is empty", "tarlo, camera image is not 8-bit"},
    {"ThreeDimensions",
     [](RunHost& h) {
       // For more than two dimensions OpenCV sets rows and cols to -1, so this image cannot be
       // judged by those two fields.
       const int sizes[] = {1000, 1000, 2};
       h.source.record.image = cv::Mat(3, sizes, CV_8UC1, cv::Scalar(9));
     },
     8, "tarlo, gray is empty", "tarlo, camera image has more than two dimensions"},
    {"RowsDiffer",
     [](RunHost& h) {
       // cv::Size takes the width first, so this is 999 rows against the image's 1000. The circle
       // is the fixture's own, which leaves the size as the sole difference.
       h.setRoi(hubvalve_test::roiWithCircles({{600.f, 500.f, 10.4f}}, cv::Size(1000, 999)));
     },
     8, "img size not compare", nullptr},
    {"ColumnsDiffer",
     [](RunHost& h) {
       h.setRoi(hubvalve_test::roiWithCircles({{600.f, 500.f, 10.4f}}, cv::Size(999, 1000)));
     },
     8, "img size not compare", nullptr},
    // No region value at all: its empty matrix cannot match a real image.
    {"RoiMissing", [](RunHost& h) { h.channel.inputs.remove("ROI"); }, 8, "img size not compare",
     nullptr},
};

// GoogleTest finds this by argument-dependent lookup and prints the label in failure messages in
// place of the struct's raw bytes.
void PrintTo(const StopCase& c, std::ostream* os) {
  *os << c.label;
}

class RunStops : public ::testing::TestWithParam<StopCase> {};

TEST_P(RunStops, FalseWithItsWarningAndNothingPublished) {
  const StopCase& c = GetParam();
  RunHost host;
  // Runs before the log capture begins, so the exact warning list below holds only what the run
  // itself logs.
  c.prepare(host);
  LogCapture log;
  EXPECT_FALSE(runOnce(host));
  EXPECT_EQ(host.channel.inputKeysRead(), kInputOrder.mid(0, c.inputsRead));
  EXPECT_TRUE(host.channel.outputKeysPublished().isEmpty());
  const QStringList warnings = log.texts(QtWarningMsg);
  QStringList expected;
  // The cause must come first, because the lists are compared in order. FloatGray, for example,
  // expects the 8-bit warning and then the empty-gray one, and any further warning fails the case.
  if (c.causeWarning != nullptr) {
    expected << c.causeWarning;
  }
  expected << c.warning;
  EXPECT_EQ(warnings, expected);
}

INSTANTIATE_TEST_SUITE_P(Table, RunStops, ::testing::ValuesIn(kStops),
                         [](const ::testing::TestParamInfo<StopCase>& param) {
                           return std::string(param.param.label);
                         });

TEST(Run, NullHostObjectsAreRefusedLikeAnEmptyRecord) {
  RunHost host;
  algEg algo;
  LogCapture log;
  EXPECT_FALSE(algo.run(nullptr, &host.channel));
  // The same algEg is used again after a refusal, so the second warning also shows that one
  // refused call does not silence the next.
  EXPECT_FALSE(algo.run(&host.source, nullptr));
  EXPECT_EQ(log.texts(QtWarningMsg), QStringList({"tarlo, obj is empty", "tarlo, obj is empty"}));
  // The first call was given a valid channel, so this proves that the null source is noticed
  // before any parameter is read or published.
  EXPECT_TRUE(host.channel.calls.isEmpty());
}

TEST(Run, PublishesTheFourteenOutputsInOrderWithTheirTypes) {
  RunHost host;
  LogCapture log;
  // The capture already exists here, since the first message expected below is logged at the start
  // of the run. Stopping on failure avoids a string of misleading errors about absent outputs.
  ASSERT_TRUE(runOnce(host));
  EXPECT_EQ(host.channel.inputKeysRead(), kInputOrder);
  EXPECT_EQ(host.channel.outputKeysPublished(), kOutputOrder);
  // Read once each: the record for id, name and image.
  EXPECT_LE(host.source.recordCalls, 4);

  const auto& out = host.channel.outputs;
  for (const char* key : {"valveTemplate", "barTemplate", "baseImage", "weightMat", "background"}) {
    EXPECT_EQ(out.value(key).userType(), qMetaTypeId<cv::Mat>()) << key;
  }
  EXPECT_EQ(out.value("image").userType(), static_cast<int>(QMetaType::QImage));
  // Declared DOUBLE in the schema, yet they travel as 32-bit floats.
  EXPECT_EQ(out.value("valveDis").userType(), static_cast<int>(QMetaType::Float));
  EXPECT_EQ(out.value("valveWidth").userType(), static_cast<int>(QMetaType::Float));
  // The valve circle at (600, 500) lies 100 pixels from the hub at (500, 500). The width equals
  // that circle's radius, 10.4, and both sides are the same float, so exact comparison works.
  EXPECT_EQ(out.value("valveDis").value<float>(), 100.f);
  EXPECT_EQ(out.value("valveWidth").value<float>(), 10.4f);
  for (const char* key :
       {"valveOffset", "withinOffset", "barNum", "flagCircle", "backgroundThresh"}) {
    EXPECT_EQ(out.value(key).userType(), static_cast<int>(QMetaType::Int)) << key;
  }
  EXPECT_EQ(out.value("barNum").toInt(), 5);
  EXPECT_EQ(out.value("backgroundThresh").toInt(), 15);
  EXPECT_EQ(out.value("center").userType(), static_cast<int>(QMetaType::QPointF));

  // Equality with the full list also rules out a background message, as the fixture leaves
  // ibackground at 0.
  EXPECT_EQ(log.texts(QtDebugMsg), QStringList({"start tarlo", "finish tarlo"}));
  for (const hubvalve_test::LogEntry& e : log.entries) {
    EXPECT_FALSE(e.hasContext) << e.text.toStdString();
  }
}

TEST(Run, CentreOnAnAxisIsWarnedAndPassedOnInDouble) {
  RunHost host;
  // Only x is zero, so one coordinate on an axis is enough for the warning. The fraction .125 is
  // exact in binary and would be lost if the centre were rounded to whole pixels.
  host.channel.inputs["center"] = QPointF(0.0, 250.125);
  LogCapture log;
  EXPECT_TRUE(runOnce(host));
  EXPECT_TRUE(log.has(QtWarningMsg, "tarlo, center is zero"));
  EXPECT_EQ(host.channel.outputs.value("center").toPointF(), QPointF(0.0, 250.125));
}

TEST(Run, PipelineFailureStillPublishesEverything) {
  RunHost host;
  const cv::Size size(1000, 1000);
  // Both regions keep the image's size and lose only their circles. The size check therefore
  // passes and the failure happens in the pipeline, not at an early stop.
  host.setRoi(hubvalve_test::roiWithCircles({}, size));
  host.setBarRoi(hubvalve_test::roiWithCircles({}, size));
  EXPECT_TRUE(runOnce(host));
  // Needed for the checks below to mean anything: a key that was never published would also read
  // as 0.0 or as an empty matrix.
  EXPECT_EQ(host.channel.outputKeysPublished(), kOutputOrder);
  // Start values, since the pipeline wrote nothing.
  for (const char* key : {"valveDis", "valveWidth", "valveOffset", "withinOffset"}) {
    EXPECT_EQ(host.channel.outputs.value(key).toDouble(), 0.0) << key;
  }
  EXPECT_TRUE(host.outputMat("valveTemplate").empty());
}

TEST(Run, HugeCentreIsRefusedByThePipelineNotByUndefinedNarrowing) {
  RunHost host;
  // A finite double, but far above the largest float (about 3.4e38) and the range of int, so it
  // cannot be narrowed to either.
  host.channel.inputs["center"] = QPointF(1e300, 500.0);
  LogCapture log;
  EXPECT_TRUE(runOnce(host));
  EXPECT_TRUE(log.has(QtWarningMsg, "locateValveAndBar : hub centre is not finite"));
  // The published centre is still the input value, even though the pipeline refused it.
  EXPECT_EQ(host.channel.outputs.value("center").toPointF().x(), 1e300);
}

TEST(Run, MarkersShowInTheirTrueColours) {
  RunHost host;
  // A flat gray replaces the fixture's pattern, so an unmarked pixel has one known value. Red and
  // blue are both probed because swapped channels would exchange them.
  host.source.record.image = cv::Mat(1000, 1000, CV_8UC1, cv::Scalar(128));
  ASSERT_TRUE(runOnce(host));
  const QImage image = host.channel.outputs.value("image").value<QImage>();
  // Must stop here on a mismatch, since QImage::pixel gives no defined result for coordinates
  // outside the image.
  ASSERT_EQ(image.size(), QSize(1000, 1000));
  const QRgb red = qRgb(255, 0, 0);
  const QRgb blue = qRgb(0, 0, 255);
  struct Probe {
    int x, y;
    QRgb colour;
    const char* what;
  };
  const Probe probes[] = {
      {610, 500, red, "valve circle, radius trunc(10.4) = 10"},
      {602, 500, blue, "valve centre dot"},
      {515, 400, red, "spoke circle"},
      {500, 398, blue, "spoke centre dot"},
      {498, 500, red, "hub centre dot"},
      {550, 550, qRgb(128, 128, 128), "untouched gray"},
  };
  for (const Probe& p : probes) {
    // The mask drops the alpha byte, so only red, green and blue are compared.
    EXPECT_EQ(image.pixel(p.x, p.y) & 0xFFFFFF, p.colour & 0xFFFFFF) << p.what;
  }
}

TEST(Run, FourChannelCameraImageIsMadeGray) {
  RunHost host;
  // The channels differ so that their order shows: with blue and red exchanged the gray would be
  // 22.8 + 58.7 + 2.99 = 84.49, not 119.64. The fourth channel has no share in the sum.
  host.source.record.image = cv::Mat(1000, 1000, CV_8UC4, cv::Scalar(10, 100, 200, 7));
  ASSERT_TRUE(runOnce(host));
  const cv::Mat valve = host.outputMat("valveTemplate");
  ASSERT_EQ(valve.type(), CV_8UC1);
  ASSERT_EQ(valve.size(), cv::Size(20, 20));
  // 0.114 * 10 + 0.587 * 100 + 0.299 * 200 = 119.64
  EXPECT_EQ(valve.at<uchar>(0, 0), 120);
}

// The stored background beside the application: backGround/<id>.BMP.
class StoredBackground : public ::testing::Test {
 protected:
  void SetUp() override {
    // Static because QCoreApplication keeps a reference to argc and uses argv for as long as it
    // lives, which is beyond the end of this function.
    static int argc = 1;
    static char name[] = "hubvalve_plugin_test";
    static char* argv[] = {name, nullptr};
    // Has to exist before applicationDirPath is asked for on the next line.
    app_ = std::make_unique<QCoreApplication>(argc, argv);
    folder_ = QCoreApplication::applicationDirPath() + QStringLiteral("/backGround");
    ASSERT_TRUE(QDir().mkpath(folder_));
  }
  void TearDown() override {
    // Removes only the files this test recorded and leaves the folder, which other test processes
    // may be using.
    for (const QString& f : written_) {
      QFile::remove(f);
    }
    // Qt allows one application object at a time, so it must go before the next SetUp. The test
    // that needs no application at all depends on this too.
    app_.reset();
  }
  QString write(int id, const cv::Mat& image) {
    const QString path = folder_ + QStringLiteral("/%1.BMP").arg(id);
    // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_TRUE(cv::imwrite(QFile::encodeName(path).toStdString(), image));
    written_ << path;
    return path;
  }
  // Stores the bytes as given, for files that an image encoder would not produce. The QFile closes
  // and flushes when the function returns, so the run that follows sees the full content.
  QString writeBytes(int id, const QByteArray& bytes) {
    const QString path = folder_ + QStringLiteral("/%1.BMP").arg(id);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    written_ << path;
    return path;
  }

  std::unique_ptr<QCoreApplication> app_;
  QString folder_;
  QStringList written_;
};

TEST_F(StoredBackground, IdSevenIsReadAsGrayAndPublishedRaw) {
  // Only this test writes 7.BMP; the others use ids of their own, since the
  // tests run as parallel processes sharing the folder.
  const int id = 7;
  // Six rows by five columns, which reads back as cv::Size(5, 6). Three equal channels give gray
  // 77, while a file loaded without conversion would fail the type check.
  write(id, cv::Mat(6, 5, CV_8UC3, cv::Scalar(77, 77, 77)));
  RunHost host;
  host.source.record.id = id;
  host.channel.inputs["ibackground"] = 1;
  LogCapture log;
  ASSERT_TRUE(runOnce(host));
  const cv::Mat background = host.outputMat("background");
  ASSERT_EQ(background.type(), CV_8UC1);
  EXPECT_EQ(background.size(), cv::Size(5, 6));
  EXPECT_EQ(background.at<uchar>(3, 2), 77);
  // ifClasify 0: the raw image goes out, the branch's images stay empty.
  EXPECT_TRUE(host.outputMat("baseImage").empty());
  EXPECT_TRUE(host.outputMat("weightMat").empty());
  EXPECT_FALSE(log.has(QtDebugMsg, "tarlo : background image is empty"));
}

TEST_F(StoredBackground, MissingFileIsNotedAndTheRunGoesOn) {
  RunHost host;
  host.source.record.id = 6;  // no 6.BMP is ever written by these tests
  host.channel.inputs["ibackground"] = 1;
  LogCapture log;
  EXPECT_TRUE(runOnce(host));
  EXPECT_TRUE(log.has(QtDebugMsg, "tarlo : background image is empty"));
  EXPECT_TRUE(host.outputMat("background").empty());
}

TEST_F(StoredBackground, OnlyTheValueOneLoadsIt) {
  const int id = 8000 + static_cast<int>(QCoreApplication::applicationPid() % 1000);
  // A readable file is in place, so an empty background below can only come from the flag value 2.
  // The absent note then tells "not tried" from "tried and failed".
  write(id, cv::Mat(6, 5, CV_8UC1, cv::Scalar(77)));
  RunHost host;
  host.source.record.id = id;
  host.channel.inputs["ibackground"] = 2;
  LogCapture log;
  EXPECT_TRUE(runOnce(host));
  EXPECT_TRUE(host.outputMat("background").empty());
  EXPECT_FALSE(log.has(QtDebugMsg, "tarlo : background image is empty"));
}

// A 54-byte BMP header with a palette but no pixel rows, announcing width x height.
QByteArray bmpHeaderOnly(qint32 width, qint32 height) {
  // 14 bytes of file header, 40 of info header and 256 palette entries of 4 bytes. Fields not set
  // below stay zero.
  QByteArray bmp(54 + 1024, '\0');
  // Writes the value low byte first, as BMP requires: 30000 (0x7530) becomes 30 75 00 00, and
  // -10000 becomes F0 D8 FF FF.
  auto put32 = [&bmp](int at, qint32 v) {
    for (int i = 0; i < 4; ++i) {
      bmp[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
  };
  bmp[0] = 'B';
  bmp[1] = 'M';
  put32(2, bmp.size());
  // The pixel data offset, 1078, equals the file size, so the pixels would begin exactly where the
  // file ends.
  put32(10, 54 + 1024);
  put32(14, 40);
  put32(18, width);
  put32(22, height);
  bmp[26] = 1;  // planes
  bmp[28] = 8;  // bits per pixel
  return bmp;
}

TEST_F(StoredBackground, HostileHeadersAreTreatedAsUnreadable) {
  const struct {
    qint32 width, height;
    const char* warning;
  } cases[] = {
      // Rows stored top-down (negative height): 2 x 10^8 pixels.
      {20000, -10000, "tarlo : background image is too large : 200000000 pixels"},
      // Above the decoder's own width limit (2^20): imread throws for it.
      {(1 << 20) + 1, 10, "tarlo : background image cannot be decoded"},
      // 900 million pixels from a 1 kB file: refused before any allocation.
      {30000, 30000, "tarlo : background image is too large : 900000000 pixels"},
  };
  // Raised before each use, so every case has its own file: a process id ending in 234 gives 9235,
  // 9236 and 9237.
  int id = 9000 + static_cast<int>(QCoreApplication::applicationPid() % 1000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.warning);
    writeBytes(++id, bmpHeaderOnly(c.width, c.height));
    RunHost host;
    host.source.record.id = id;
    host.channel.inputs["ibackground"] = 1;
    LogCapture log;
    EXPECT_TRUE(runOnce(host));
    // Compares only the start, so the logged message may continue after the expected text.
    EXPECT_TRUE(log.hasPrefix(QtWarningMsg, c.warning))
        << log.texts(QtWarningMsg).join('|').toStdString();
    EXPECT_TRUE(log.has(QtDebugMsg, "tarlo : background image is empty"));
    EXPECT_TRUE(host.outputMat("background").empty());
  }
}

TEST(StoredBackgroundPath, FolderDecimalIdAndUpperCaseExtension) {
  EXPECT_EQ(hubvalve::storedBackgroundPath("/opt/station", 7), "/opt/station/backGround/7.BMP");
  // A trailing slash on the folder is not doubled.
  EXPECT_EQ(hubvalve::storedBackgroundPath("/opt/station/", 120),
            "/opt/station/backGround/120.BMP");
  EXPECT_EQ(hubvalve::storedBackgroundPath("/opt/station", -3), "/opt/station/backGround/-3.BMP");
  // A null folder yields an empty path instead of one starting at the file system root.
  EXPECT_TRUE(hubvalve::storedBackgroundPath(QString(), 7).isEmpty());
}

// Without a QCoreApplication there is no application directory to look in.
TEST(StoredBackgroundWithoutApplication, StopsBeforePublishing) {
  // A precondition: with an application object left over, the folder would be found and the run
  // would not stop.
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  RunHost host;
  // Required to reach the folder lookup; with the fixture's 0 a run completes without an
  // application.
  host.channel.inputs["ibackground"] = 1;
  LogCapture log;
  EXPECT_FALSE(runOnce(host));
  EXPECT_EQ(log.texts(QtDebugMsg), QStringList({"start tarlo", "tarlo : cannot background dir "}));
  EXPECT_TRUE(host.channel.outputKeysPublished().isEmpty());
}

}  // namespace
