// The find plug-in's verdict with one candidate model: its own type is found,
// a wheel of another type or without a distinct valve is not, and the outputs
// say so with their documented sentinels.
//
// The wheels are the bundled sample wheels drawn again from samples/truth.json's
// seed (as hubvalve-sample-views draws them), turned, and changed in one trait.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointF>
#include <QTemporaryDir>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "tests/support/find_module.h"
#include "tests/support/sample_wheels.h"
#include "tools/host/plugin_host.h"
#include "tools/synth/wheel_synth.h"

namespace {

namespace synth = hubvalve::synth;
using hubvalve::RunOutcome;

const QString kLibrary = QStringLiteral(HUBVALVE_SAMPLE_LIBRARY);
constexpr double kPi = 3.14159265358979323846;

// The tests rely on this order: index 1 is the five-spoke wheel and index 2 the seven-spoke one.
struct SampleStation {
  synth::Station station;
  std::vector<synth::WheelCase> wheels;  // 4, 5, 7 and 10 spokes, as taught
};

// hubvalve-synth's draw order for the plain sample wheels.
SampleStation drawSamples() {
  // If the truth file cannot be opened, the wheel list comes back empty; the caller checks for 4
  // wheels before indexing.
  SampleStation s;
  QFile file(QStringLiteral(HUBVALVE_SAMPLES_DIR "/truth.json"));
  if (!file.open(QIODevice::ReadOnly)) {
    return s;
  }
  const QJsonObject truth = QJsonDocument::fromJson(file.readAll()).object();
  const QJsonArray size = truth["station"].toObject()["imageSize"].toArray();
  // JSON numbers are read as doubles, which hold every 32-bit seed exactly.
  std::mt19937 gen(static_cast<uint32_t>(truth["seed"].toDouble()));
  s.station = synth::randomStation(gen, cv::Size(size.at(0).toInt(), size.at(1).toInt()));
  // The value is thrown away on purpose: it keeps the generator in step with the sequence that
  // drew the samples. Without it, or the one after each wheel, all later wheels would come out
  // different.
  gen();
  for (const QJsonValue& w : truth["wheels"].toArray()) {
    s.wheels.push_back(synth::randomWheelCase(gen, s.station, w.toObject()["spokeCount"].toInt()));
    gen();
  }
  return s;
}

// The wheel turned by `deg` counter-clockwise on screen about its centre.
synth::Wheel turned(synth::Wheel w, double deg) {
  // Image y grows downwards, which is why the signs differ from the textbook rotation. A valve at
  // (50, 0) from the centre, turned by 90 degrees, lands at (0, -50), straight above it.
  const double a = deg * kPi / 180.0;
  const cv::Point2d d = w.valveCentre - w.centre;
  w.valveCentre = w.centre + cv::Point2d(d.x * std::cos(a) + d.y * std::sin(a),
                                         -d.x * std::sin(a) + d.y * std::cos(a));
  // The spokes must turn with the valve; moving the valve alone would produce a different wheel,
  // not a turned one.
  w.firstSpokeDeg = std::fmod(w.firstSpokeDeg + deg, 360.0);
  return w;
}

// Counter-clockwise from the right, with y flipped for the image. atan2 gives -180 to 180, so
// adding 360 before the modulo brings the result into 0 to 360: -90 becomes 270.
double valveAngleOf(const synth::Wheel& w) {
  const double a = std::atan2(w.centre.y - w.valveCentre.y, w.valveCentre.x - w.centre.x);
  return std::fmod(a * 180.0 / kPi + 360.0, 360.0);
}

// The wheel with a copy of its valve at every spoke-period place: no place
// stands out, the wheel is symmetric under a turn by one period.
cv::Mat valveAtEveryPlace(const synth::Station& station, const synth::Wheel& w) {
  cv::Mat image = synth::renderWheel(station, w, 11);
  const double period = 360.0 / w.spokeCount;
  // Starts at 1 because the first render already holds the valve at its own place. For 5 spokes
  // the copies sit 72, 144, 216 and 288 degrees further on, where the turned spokes fall on the
  // original ones.
  for (int k = 1; k < w.spokeCount; ++k) {
    const synth::Wheel other = turned(w, k * period);
    const cv::Mat copy = synth::renderWheel(station, other, 11);
    cv::Mat mask = cv::Mat::zeros(image.size(), CV_8UC1);
    // The patch covers the valve and its collar with 2 pixels to spare, so its edge does not cut
    // through the collar. The rest of the image stays from the first render.
    cv::circle(mask, cv::Point(cvRound(other.valveCentre.x), cvRound(other.valveCentre.y)),
               cvRound(w.collarScale * w.valveRadius + 2), cv::Scalar(255), cv::FILLED);
    copy.copyTo(image, mask);
  }
  return image;
}

// Line conditions on the tyre: clamps over its outline (one dark, two bright)
// and a glare patch, so the tyre's edge is no longer a clean circle about the hub.
cv::Mat withClamps(cv::Mat image, const synth::Wheel& w) {
  for (double deg : {20.0, 140.0, 260.0}) {
    const double a = deg * kPi / 180.0;
    const cv::Point2d at = w.centre + w.tyreRadius * cv::Point2d(std::cos(a), -std::sin(a));
    // RotatedRect turns clockwise on screen while deg runs counter-clockwise, hence the minus
    // sign. The 0.3 side then points along the radius and straddles the tyre's outline.
    const cv::RotatedRect clamp(at, cv::Size2f(0.3f * w.tyreRadius, 0.25f * w.tyreRadius),
                                static_cast<float>(-deg));
    cv::Point2f corners[4];
    clamp.points(corners);
    std::vector<cv::Point> poly(corners, corners + 4);
    cv::fillConvexPoly(image, poly, cv::Scalar(deg < 100 ? 15 : 210));
  }
  // (-0.6, 0.8) has length 1, so the patch centre lies at 0.9 of the tyre radius towards the lower
  // left, and its radius of 0.1 takes it just out to the outline.
  const cv::Point2d glare = w.centre + 0.9 * w.tyreRadius * cv::Point2d(-0.6, 0.8);
  cv::circle(image, cv::Point(cvRound(glare.x), cvRound(glare.y)), cvRound(0.1 * w.tyreRadius),
             cv::Scalar(255), cv::FILLED);
  return image;
}

class FindVerdict : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    module_ = new hubvalve_test::LoadedFindModule("hubvalve_find_verdict_test",
                                                  QStringLiteral(HUBVALVE_FIND_MODULE_PATH));
    ASSERT_TRUE(module_->loaded()) << module_->error().toStdString();
  }
  static void TearDownTestSuite() { delete module_; }

  // Makes and destroys an object for each run, so no case can profit from a library or result that
  // an earlier case left behind.
  RunOutcome run(const cv::Mat& image, const QPointF& centre, const QString& modelDir,
                 const QString& model) {
    QString error;
    IAlgo* algo = module_->host().create(&error);
    // Not an ASSERT, because GoogleTest's fatal assertions need a function returning void.
    EXPECT_NE(algo, nullptr) << error.toStdString();
    RunOutcome outcome = hubvalve_test::runFind(algo, image, centre, modelDir, model);
    module_->host().destroy(algo);
    return outcome;
  }

  static hubvalve_test::LoadedFindModule* module_;
};
hubvalve_test::LoadedFindModule* FindVerdict::module_ = nullptr;

TEST_F(FindVerdict, OneCandidateModelIsFoundOnlyOnItsOwnTypeWithADistinctValve) {
  const SampleStation samples = drawSamples();
  ASSERT_EQ(samples.wheels.size(), 4u);
  const synth::Wheel five = turned(samples.wheels[1].wheel, 100.0);
  ASSERT_EQ(five.spokeCount, 5);
  QTemporaryDir oneModel;
  ASSERT_TRUE(oneModel.isValid());
  ASSERT_TRUE(QDir().mkpath(oneModel.filePath("wheel-2-5spokes")));
  for (const QString& f : QDir(kLibrary + "/wheel-2-5spokes").entryList(QDir::Files)) {
    ASSERT_TRUE(
        QFile::copy(kLibrary + "/wheel-2-5spokes/" + f, oneModel.filePath("wheel-2-5spokes/" + f)));
  }

  // Each changed wheel starts from the same turned five-spoke wheel and alters one trait, so a
  // rejection can be put down to that trait.
  synth::Wheel wider = five;
  wider.spokeHalfWidth *= 1.6;
  synth::Wheel petal = five;
  petal.spokeShape = synth::SpokeShape::kPetal;
  const synth::Wheel seven = turned(samples.wheels[2].wheel, 40.0);
  // The two reasons differ in the model output: a wheel of another type gets an empty name, while
  // one whose valve is ambiguous keeps the name, since its type did match.
  const struct Case {
    const char* what;
    cv::Mat image;
    cv::Point2d centre;
    bool centreGiven;
    QString library;
    QString model;  // named, or empty: the library's only model
    const char* verdict;
    const char* why;        // empty when found
    const char* keptModel;  // the model output: the name, or empty
    double valveAngleDeg;   // when found
  } cases[] = {
      {"right type, centre given", synth::renderWheel(samples.station, five, 5), five.centre, true,
       oneModel.path(), "", "found", "", "wheel-2-5spokes", valveAngleOf(five)},
      {"right type, centre found", synth::renderWheel(samples.station, five, 6), five.centre, false,
       oneModel.path(), "", "found", "", "wheel-2-5spokes", valveAngleOf(five)},
      {"right type, clamps and glare on the tyre, centre given",
       withClamps(synth::renderWheel(samples.station, five, 10), five), five.centre, true,
       oneModel.path(), "", "found", "", "wheel-2-5spokes", valveAngleOf(five)},
      {"other spoke count", synth::renderWheel(samples.station, seven, 7), seven.centre, true,
       oneModel.path(), "", "not found", "not a taught type", "", 0},
      {"other spoke count, model named in a full library",
       synth::renderWheel(samples.station, seven, 7), seven.centre, true, kLibrary,
       "wheel-2-5spokes", "not found", "not a taught type", "", 0},
      {"other spoke shape", synth::renderWheel(samples.station, petal, 8), petal.centre, true,
       oneModel.path(), "", "not found", "not a taught type", "", 0},
      {"same spoke count, wider spokes", synth::renderWheel(samples.station, wider, 9),
       wider.centre, true, oneModel.path(), "", "not found", "not a taught type", "", 0},
      {"no distinct valve", valveAtEveryPlace(samples.station, five), five.centre, true,
       oneModel.path(), "", "not found", "valve ambiguous", "wheel-2-5spokes", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The given centre is 1 pixel off on both axes, so the cases do not depend on an exact one. A
    // default QPointF leaves the hub to be found in the image.
    const QPointF centre = c.centreGiven ? QPointF(c.centre.x + 1.0, c.centre.y - 1.0) : QPointF();
    const RunOutcome outcome = run(c.image, centre, c.library, c.model);
    // Holds for the "not found" cases as well: a verdict against the wheel is still a completed
    // run.
    ASSERT_TRUE(outcome.result);
    const QVariantMap& out = outcome.outputs;
    EXPECT_EQ(out.value("verdict").toString(), c.verdict);
    EXPECT_EQ(out.value("why").toString(), c.why);
    EXPECT_EQ(out.value("model").toString(), c.keptModel);
    // The conversion makes this compare the text; two const char pointers would be compared by
    // address.
    if (std::string(c.verdict) == "found") {
      EXPECT_LT(std::abs(hubvalve_test::angleDiffDeg(out.value("valveAngle").toDouble(),
                                                     c.valveAngleDeg)),
                0.5);
      EXPECT_GE(out.value("valveOffset").toInt(), 0);
      EXPECT_GT(out.value("margin").toDouble(), 0.0);
    } else {
      // The sentinels apply to both reasons, so even a wheel whose type was recognised gets no
      // angle or point when its valve is ambiguous.
      EXPECT_EQ(out.value("valveOffset").toInt(), -1);
      EXPECT_EQ(out.value("valveAngle").toDouble(), -1.0);
      EXPECT_EQ(out.value("valvePoint").toPointF(), QPointF(-1.0, -1.0));
      EXPECT_EQ(out.value("margin").toDouble(), -1.0);
    }
  }
}

}  // namespace
