// Job files, flag values and the host objects the command-line host builds.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "tools/run/run_job.h"
#include "tools/run/run_output.h"

namespace hubvalve {
namespace {

class JobFile : public ::testing::Test {
 protected:
  // The file name is fixed, so a second call in one test replaces the first job. The QFile goes
  // out of scope on return, which flushes and closes it before the reader opens the path.
  QString write(const QByteArray& json) {
    const QString path = dir_.filePath(QStringLiteral("job.json"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(json);
    return path;
  }
  QTemporaryDir dir_;
};

TEST_F(JobFile, ImagesTakeDefaultsAndReplaceThemKeyByKey) {
  const QString path = write(R"({
    "defaults": {"center": [320, 240.5], "roi": [[1, 2, 3], [4, 5, 6]], "barNum": 5},
    "images": ["a.png",
               {"image": "sub/../b.png", "roi": [[7, 8, 9]], "barNum": 6, "name": "second"},
               {"image": "/abs/c.png", "backgroundThresh": 0}]})");
  QVector<RunRequest> runs;
  QString error;
  ASSERT_TRUE(readJobFile(path, &runs, &error)) << error.toStdString();
  ASSERT_EQ(runs.size(), 3);

  // A relative image path is resolved against the folder of the job file, not the working folder
  // of the test.
  EXPECT_EQ(runs[0].imagePath, QDir(dir_.path()).filePath(QStringLiteral("a.png")));
  EXPECT_EQ(runName(runs[0]), QStringLiteral("a"));
  EXPECT_EQ(runs[0].center, QPointF(320, 240.5));
  EXPECT_EQ(runs[0].roi.size(), 2);
  EXPECT_EQ(runs[0].backgroundThresh, 15);  // the schema's default when nobody sets it

  // An image's roi replaces the whole default list; other defaults stay.
  EXPECT_EQ(runs[1].imagePath, QDir(dir_.path()).filePath(QStringLiteral("b.png")));
  // An explicit name wins over the file's base name, which would have been "b".
  EXPECT_EQ(runName(runs[1]), QStringLiteral("second"));
  ASSERT_EQ(runs[1].roi.size(), 1);
  // The third number of a circle is its radius, so [7, 8, 9] gives r = 9.
  EXPECT_EQ(runs[1].roi[0].r, 9.0f);
  EXPECT_EQ(runs[1].barNum, 6);
  EXPECT_EQ(runs[1].center, QPointF(320, 240.5));

  EXPECT_EQ(runs[2].imagePath, QStringLiteral("/abs/c.png"));
  // An explicit 0 must stay distinct from a missing key, which gives 15 as in runs[0].
  EXPECT_EQ(runs[2].backgroundThresh, 0);
  EXPECT_EQ(runs[2].barNum, 5);
}

// One refused job: the label becomes the gtest case name, so it may hold letters and digits but no
// spaces or hyphens, and the reason is a part of the expected error text.
struct BadJob {
  const char* label;
  const char* json;
  const char* reason;
};

// gtest finds this by argument-dependent lookup and prints the label for a failed case instead of
// the raw bytes of the struct.
void PrintTo(const BadJob& c, std::ostream* os) {
  *os << c.label;
}

// JobFile already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class BadJobFile : public JobFile, public ::testing::WithParamInterface<BadJob> {};

TEST_P(BadJobFile, IsRefusedWithItsReason) {
  QVector<RunRequest> runs;
  QString error;
  EXPECT_FALSE(readJobFile(write(GetParam().json), &runs, &error));
  EXPECT_TRUE(error.contains(QLatin1String(GetParam().reason))) << error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadJobFile,
    ::testing::Values(
        BadJob{"Truncated", R"({"images": [)", "bad job file"},
        BadJob{"TopLevelList", R"(["a.png"])", "top level must be an object"},
        BadJob{"NoImages", R"({"defaults": {}})", "\"images\" must be a non-empty list"},
        BadJob{"EmptyImages", R"({"images": []})", "\"images\" must be a non-empty list"},
        BadJob{"UnknownTopKey", R"({"images": ["a.png"], "image": "b.png"})",
               "unknown key \"image\""},
        BadJob{"MisspeltKey", R"({"defaults": {"barnum": 5}, "images": ["a.png"]})",
               "defaults: unknown key \"barnum\""},
        BadJob{"FractionalInt", R"({"images": [{"image": "a.png", "barNum": 1.5}]})",
               "images[0]: bad value for \"barNum\""},
        BadJob{"IntOutOfRange", R"({"images": [{"image": "a.png", "flagCircle": 1e10}]})",
               "bad value for \"flagCircle\""},
        BadJob{"IntAsString", R"({"images": [{"image": "a.png", "classify": "1"}]})",
               "bad value for \"classify\""},
        BadJob{"ShortPoint", R"({"images": [{"image": "a.png", "center": [1]}]})",
               "bad value for \"center\""},
        BadJob{"InfiniteCoordinate", R"({"images": [{"image": "a.png", "center": [1e999, 0]}]})",
               "bad job file"},
        BadJob{"ShortCircle", R"({"images": [{"image": "a.png", "barRoi": [[1, 2]]}]})",
               "bad value for \"barRoi\""},
        BadJob{"CircleBeyondFloat", R"({"images": [{"image": "a.png", "roi": [[1e39, 2, 3]]}]})",
               "bad value for \"roi\""},
        BadJob{"NumberAsImage", R"({"images": [5]})", "images[0]: expected a path or an object"},
        BadJob{"ObjectWithoutImage", R"({"images": [{"name": "x"}]})", "\"image\" must be"},
        BadJob{"NameLeavesOutDir", R"({"images": [{"image": "a.png", "name": "../x"}]})",
               "plain folder name"},
        BadJob{"SameNameTwice", R"({"images": ["a.png", "other/a.jpg"]})",
               "images[1]: name \"a\" used twice"},
        BadJob{"ViewsNotAList", R"({"images": [{"image": "a.png", "views": {}}]})",
               "images[0]: \"views\" must be a list"},
        BadJob{
            "ViewWithoutAngle",
            R"({"images": [{"image": "a.png", "views": [{"image": "v.png", "center": [1, 2]}]}]})",
            "images[0].views[0]: want"},
        BadJob{"ViewWithAnUnknownKey",
               R"({"images": [{"image": "a.png", "views": [{"image": "v.png", "center": [1, 2],
                   "valveAngle": 3, "valve": 4}]}]})",
               "images[0].views[0]: want"},
        BadJob{"NineViews", R"({"images": [{"image": "a.png", "views": [{}, {}, {}, {}, {}, {},
                   {}, {}, {}]}]})",
               "at most 8 views"}),
    [](const ::testing::TestParamInfo<BadJob>& p) { return std::string(p.param.label); });

TEST(JobFileRead, MissingFileNamesThePath) {
  QVector<RunRequest> runs;
  QString error;
  EXPECT_FALSE(readJobFile(QStringLiteral("/nonexistent/job.json"), &runs, &error));
  EXPECT_TRUE(error.contains(QLatin1String("cannot read job file /nonexistent/job.json")));
}

// asPoint picks parsePoint or parseCircle for the same kind of text, so "1,2" can be listed as
// valid for one and invalid for the other.
struct FlagValue {
  const char* text;
  bool asPoint;
  bool valid;
};

TEST(InputTable, HoldsEveryDeclaredInputOnceInDeclarationOrderAndTheRecordId) {
  QStringList keys;
  QStringList flags;
  QStringList jsonKeys;
  for (const RunInput& input : runInputs()) {
    // Each !! turns a member pointer into 0 or 1, so a sum of 1 means that exactly one of the
    // three kinds is set. A table row with two kinds or none fails here.
    EXPECT_EQ(!!input.point + !!input.circles + !!input.integer, 1) << input.flag;
    // A row without a key is not a declared plug-in input; it is left out of keys but still takes
    // part in the uniqueness checks below.
    if (input.key) {
      ASSERT_NE(input.declared(), nullptr) << input.key;
      keys << QLatin1String(input.key);
    }
    flags << QLatin1String(input.flag);
    jsonKeys << QLatin1String(input.jsonKey);
  }
  QStringList declared;
  for (const DeclaredInput& in : kDeclaredInputs) {
    declared << QLatin1String(in.key);
  }
  // List equality is ordered, so a missing, repeated or moved input fails this comparison.
  EXPECT_EQ(keys, declared);
  // removeDuplicates() returns how many entries it removed, so a sum of 0 means that flags and
  // JSON keys are both unique.
  EXPECT_EQ(flags.removeDuplicates() + jsonKeys.removeDuplicates(), 0);
  EXPECT_TRUE(jsonKeys.contains(QStringLiteral("backgroundId")));
}

// Whatever the table lists is written to result.json and read back by the job
// reader unchanged, and handed to the plug-in under its own key.
TEST_F(JobFile, EveryInputRoundTripsThroughTheJobVocabulary) {
  // The fractions used here (12.25, 1.5, 6.5) are exact in binary, so the round trip can be
  // compared without a tolerance.
  RunRequest request;
  request.center = QPointF(12.25, -3);
  request.roi = {{1.5f, 2.0f, 3.0f}};
  request.barRoi = {{4.0f, 5.0f, 6.5f}, {7.0f, 8.0f, 9.0f}};
  int value = 100;
  for (const RunInput& input : runInputs()) {
    if (input.integer) {
      // The first integer input gets 101, the next 102 and so on. With distinct values, two inputs
      // swapped on the way show up as a mismatch.
      request.*input.integer = ++value;  // a different value for every integer input
    }
  }
  QJsonObject entry = requestToJson(request);
  // Counted before "image" is added: the JSON has one entry per table row and nothing else.
  EXPECT_EQ(entry.size(), runInputs().size());
  entry.insert(QStringLiteral("image"), QStringLiteral("a.png"));
  QVector<RunRequest> runs;
  QString error;
  ASSERT_TRUE(readJobFile(write(QJsonDocument(QJsonObject{{"images", QJsonArray{entry}}}).toJson()),
                          &runs, &error))
      << error.toStdString();
  ASSERT_EQ(runs.size(), 1);
  // Both sides go through requestToJson, so a field missing from the table would not be noticed
  // here; the table itself is checked against the declared inputs in the test above.
  EXPECT_EQ(requestToJson(runs[0]), requestToJson(request));

  SubstituteImageSource source;
  SubstituteParamChannel channel;
  prepareHost(runs[0], cv::Mat(4, 4, CV_8UC1), &source, &channel);
  // The background id travels in the image record rather than the parameter channel, hence its
  // separate check.
  EXPECT_EQ(source.record.id, runs[0].backgroundId);
  for (const RunInput& input : runInputs()) {
    if (input.key && input.integer) {
      EXPECT_EQ(channel.inputs.value(QLatin1String(input.key)), runs[0].*input.integer)
          << input.key;
    }
  }
  EXPECT_EQ(channel.inputs.value(QStringLiteral("center")).toPointF(), QPointF(12.25, -3));
  // The plug-in's key is "barROI", while the job file and the request spell it "barRoi".
  EXPECT_EQ(roiDataFromVariant(channel.inputs.value(QStringLiteral("barROI"))).regions.size(), 2);
}

TEST(FlagValues, PointsAndCirclesAreExactlyTwoOrThreeFiniteNumbers) {
  // The forms cover spaces around numbers, too few and too many parts, text, nan and inf, and
  // 1e39, which is a finite double but does not fit the float of a circle.
  const FlagValue cases[] = {
      {"1,2", true, true},       {" 1.5 , -2 ", true, true}, {"1,2,3", true, false},
      {"1", true, false},        {"1,2,3", false, true},     {"1,2", false, false},
      {"1,2,3,4", false, false}, {"a,2,3", false, false},    {"nan,1,2", false, false},
      {"inf,1,2", false, false}, {"1e39,0,0", false, false}, {"", false, false},
  };
  for (const FlagValue& c : cases) {
    QPointF point;
    CircleArg circle;
    const QString text = QLatin1String(c.text);
    EXPECT_EQ(c.asPoint ? parsePoint(text, &point) : parseCircle(text, &circle), c.valid) << c.text;
  }
}

TEST(HostObjects, RegionsAreOneCirclePerRegionOverAZeroMatOfTheImageSize) {
  RunRequest request;
  request.imagePath = QStringLiteral("/x/wheel.07.png");
  request.roi = {{10.5f, 20.0f, 5.0f}, {1.0f, 2.0f, -3.0f}};
  request.backgroundId = 7;
  // Four channels, so that a conversion to gray or BGR would have to allocate a new buffer and
  // change the data pointer compared below.
  const cv::Mat image(48, 64, CV_8UC4, cv::Scalar::all(1));
  SubstituteImageSource source;
  SubstituteParamChannel channel;
  prepareHost(request, image, &source, &channel);

  EXPECT_EQ(source.record.id, 7);
  EXPECT_EQ(source.record.name, QStringLiteral("wheel.07"));  // only the last extension goes
  EXPECT_EQ(source.record.image.data, image.data);            // passed as it is, not converted
  // An unset center is absent from the channel, not passed as (0, 0); backgroundThresh, which has
  // a default, is present with 15.
  EXPECT_FALSE(channel.inputs.contains(QStringLiteral("center")));
  EXPECT_EQ(channel.inputs.value(QStringLiteral("backgroundThresh")).toInt(), 15);

  const HV_DETECTOR_ROI_DATA roi = roiDataFromVariant(channel.inputs.value(QStringLiteral("ROI")));
  ASSERT_EQ(roi.regions.size(), 2);
  ASSERT_EQ(roi.regions[1].size(), 1);
  EXPECT_EQ(roi.regions[1][0].shapeType, kRoiShapeCircle);
  // A negative radius reaches the plug-in unchanged: building the regions neither drops nor
  // corrects a circle.
  EXPECT_EQ(roi.regions[1][0].params, (QList<float>{1.0f, 2.0f, -3.0f}));
  // cv::Mat takes rows then columns and cv::Size takes width then height, so the 48-row, 64-column
  // image is Size(64, 48).
  EXPECT_EQ(roi.regionMat.size(), cv::Size(64, 48));
  EXPECT_EQ(roi.regionMat.type(), CV_8UC1);
  EXPECT_EQ(cv::countNonZero(roi.regionMat), 0);

  // No bar circles still gives the matrix: the host always hands one over.
  const HV_DETECTOR_ROI_DATA bar =
      roiDataFromVariant(channel.inputs.value(QStringLiteral("barROI")));
  EXPECT_TRUE(bar.regions.isEmpty());
  EXPECT_EQ(bar.regionMat.size(), cv::Size(64, 48));
}

TEST(Viewing, OtherDepthsAreScaledMinToMaxAndEightBitStaysAsItIs) {
  // The range -1..2 is mapped to 0..255: 0.5 gives (0.5 + 1) / 3 * 255 = 127.5.
  cv::Mat ramp = (cv::Mat_<float>(1, 3) << -1.0f, 0.5f, 2.0f);
  const cv::Mat view = viewable8u(ramp);
  ASSERT_EQ(view.type(), CV_8UC1);
  EXPECT_EQ(view.at<uchar>(0), 0);
  EXPECT_EQ(view.at<uchar>(1), 128);  // halfway, 127.5 rounds to even
  EXPECT_EQ(view.at<uchar>(2), 255);

  // In a constant image min equals max, so there is no range to scale by; the result must be all
  // 0.
  EXPECT_EQ(cv::countNonZero(viewable8u(cv::Mat(2, 2, CV_32FC1, 4.0f))), 0);
  const cv::Mat gray(2, 2, CV_8UC3, cv::Scalar(1, 2, 3));
  // The same data pointer shows that an 8-bit image is returned sharing its pixels, so writing
  // into the view would change the source.
  EXPECT_EQ(viewable8u(gray).data, gray.data);
}

TEST(Viewing, FloatsAreWrittenInTheirShortestForm) {
  // Widened directly, 428.3f is about 428.29999 as a double. jsonFloat gives the double nearest to
  // the short decimal text, and narrowing it again yields the same float, as the last check shows
  // for 1/3.
  EXPECT_EQ(jsonFloat(428.3f), 428.3);
  EXPECT_EQ(jsonFloat(190.1f), 190.1);
  EXPECT_EQ(static_cast<float>(jsonFloat(1.0f / 3.0f)), 1.0f / 3.0f);
}

}  // namespace
}  // namespace hubvalve
