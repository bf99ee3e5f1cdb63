// Further views of a model's type: stored beside the plug-in's files, read back
// within bounds, compared with a wheel beside the teach image, and the floors
// they may lower.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "finder/recognise/model_views.h"
#include "finder/recognise/verdict_floors.h"
#include "finder/recognise/wheel_recogniser.h"
#include "finder/store/model_fingerprint.h"
#include "finder/store/taught_model.h"
#include "tests/finder/suite_model.h"

namespace hubvalve {
namespace {

// Renders one taught wheel for the whole suite and checks what further views of it do: files
// written and loaded again, bad files skipped, and a turned view used to recognise a wheel. The
// taught model is shared between the tests, so those that write views work in a copy of its
// folder, and the recognition test works on a copy of the model in memory. Rendered truth supplies
// the centres and valve angles that results are held against. The floor arithmetic at the end
// needs no wheel and runs outside the fixture.
class TaughtViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The suite owns the released pointer from here until TearDownTestSuite deletes it. A failed
    // assertion only leaves this function, so SetUp looks at ok again to stop each test before its
    // body.
    suite_ = testing::teachSuiteModel(31, 6, cv::Size(800, 600), "six").release();
    ASSERT_TRUE(suite_->ok) << suite_->why;
  }
  static void TearDownTestSuite() { delete suite_; }
  void SetUp() override { ASSERT_TRUE(suite_->ok); }

  static const accuracy::TaughtType& taught() { return suite_->taught; }

  // The taught wheel turned by `turnDeg` about (x, y), with its truth.
  static TaughtView turnedView(const std::string& name, cv::Point2d at, double turnDeg,
                               uint32_t noiseSeed) {
    synth::Station station = taught().station;
    // Type and station are the taught ones; a view differs from the teach only in place, turn and
    // noise seed.
    const synth::WheelCase c = synth::placeWheel(taught().type, station, at, turnDeg);
    const synth::WheelTruth truth = synth::wheelTruth(c);
    return {name, synth::renderWheel(station, c.wheel, noiseSeed), truth.centre,
            truth.valveAngleDeg};
  }

  // A copy of the taught folder (its files, no views) under `parent`.
  static QString copyOfModel(const QString& parent) {
    const QDir from(suite_->dir.filePath("six"));
    const QString to = QDir(parent).filePath("six");
    QDir().mkpath(to);
    // QDir::Files lists no subfolders, which is what keeps a views folder out of the copy.
    for (const QString& f : from.entryList(QDir::Files)) {
      QFile::copy(from.filePath(f), QDir(to).filePath(f));
    }
    return to;
  }

  static testing::SuiteModel* suite_;
};

testing::SuiteModel* TaughtViewTest::suite_ = nullptr;

TEST_F(TaughtViewTest, AWrittenViewIsReadBackAndChangesTheModelsFingerprint) {
  QTemporaryDir parent;
  const QString folder = copyOfModel(parent.path());
  // Taken before the write, so that the view is the only change between the two fingerprints.
  const QByteArray before = modelFilesFingerprint(folder.toStdString());
  const TaughtView view = turnedView("line-0417", {410.5, 296.25}, 123.4, 3);
  std::string why;
  ASSERT_TRUE(writeTaughtView(folder, view, why)) << why;
  EXPECT_NE(modelFilesFingerprint(folder.toStdString()), before);

  TaughtModel m;
  ASSERT_TRUE(loadTaughtModel(folder.toStdString(), m, why)) << why;
  ASSERT_EQ(m.views.size(), 1u);
  EXPECT_TRUE(m.viewsSkipped.empty());
  EXPECT_EQ(m.views[0].name, "line-0417");
  EXPECT_EQ(m.views[0].centre, view.centre);
  EXPECT_DOUBLE_EQ(m.views[0].valveAngleDeg, view.valveAngleDeg);
  // A largest pixel difference of zero means the image came back unchanged, which rules out lossy
  // storage.
  EXPECT_EQ(cv::norm(m.views[0].image, view.image, cv::NORM_INF), 0.0);

  // The view is otherwise the one accepted above, so the name alone must cause the refusal.
  for (const char* name : {"", ".hidden", "a/b", "a b"}) {
    TaughtView bad = view;
    bad.name = name;
    EXPECT_FALSE(writeTaughtView(folder, bad, why)) << name;
  }
}

TEST_F(TaughtViewTest, ViewsThatCannotBeUsedArePassedOver) {
  QTemporaryDir parent;
  const QString folder = copyOfModel(parent.path());
  const TaughtView good = turnedView("good", {400, 300}, 40.0, 5);
  std::string why;
  // This write must come first: it makes the views folder, which opening a file would not create,
  // and the PNG whose bytes the cases below borrow.
  ASSERT_TRUE(writeTaughtView(folder, good, why)) << why;
  const QDir views(QDir(folder).filePath(kViewsFolder));
  const auto write = [&](const QString& file, const QByteArray& bytes) {
    QFile f(views.filePath(file));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  };
  QFile png(views.filePath("good.png"));
  ASSERT_TRUE(png.open(QIODevice::ReadOnly));
  const QByteArray pngBytes = png.readAll();
  // Each case spoils one thing and gives a phrase its message must hold. For example, a centre at
  // x = 900 is off the 800 pixel wide image, and "10" in quotes is text where a number is needed.
  const struct {
    const char* stem;
    QByteArray json;
    QByteArray image;
    const char* cause;
  } cases[] = {
      {"array", "[1, 2]", pngBytes, "not a JSON object"},
      {"no-centre", R"({"valveAngle": 10})", pngBytes, "centre"},
      {"off-image", R"({"centre": [900, 10], "valveAngle": 10})", pngBytes, "off the image"},
      {"angle-text", R"({"centre": [400, 300], "valveAngle": "10"})", pngBytes, "valveAngle"},
      {"no-image", R"({"centre": [400, 300], "valveAngle": 10})", QByteArray(), "missing"},
      {"cut-image", R"({"centre": [400, 300], "valveAngle": 10})", pngBytes.left(2000), "PNG"},
  };
  for (const auto& c : cases) {
    write(QString(c.stem) + ".json", c.json);
    // Empty bytes stand for no file at all, so the load meets a missing PNG and not an empty one.
    if (!c.image.isEmpty()) {
      write(QString(c.stem) + ".png", c.image);
    }
  }
  // Another camera's size.
  TaughtView small = good;
  // The write accepts the halved image; its size is only held against the model's 800x600 at the
  // load.
  small.name = "small";
  cv::resize(good.image, small.image, cv::Size(400, 300));
  ASSERT_TRUE(writeTaughtView(folder, small, why)) << why;

  TaughtModel m;
  // Unusable views do not fail the load: it returns true and lists them in viewsSkipped.
  ASSERT_TRUE(loadTaughtModel(folder.toStdString(), m, why)) << why;
  ASSERT_EQ(m.views.size(), 1u);
  EXPECT_EQ(m.views[0].name, "good");
  std::string all;
  for (const std::string& s : m.viewsSkipped) {
    all += s + "\n";
  }
  for (const auto& c : cases) {
    // Stem and cause are sought in the joined text, so the order of the messages does not matter.
    EXPECT_NE(all.find(std::string("views/") + c.stem), std::string::npos) << c.stem << "\n" << all;
    EXPECT_NE(all.find(c.cause), std::string::npos) << c.stem << "\n" << all;
  }
  EXPECT_NE(all.find("views/small.png: not a 800x600 image"), std::string::npos) << all;

  // No more views than a model holds; the rest are named.
  for (int i = 0; i < kMaxTaughtViews + 1; ++i) {
    TaughtView extra = good;
    extra.name = "extra-" + std::to_string(i);
    // With "good", these make two usable views more than the limit.
    ASSERT_TRUE(writeTaughtView(folder, extra, why)) << why;
  }
  ASSERT_TRUE(loadTaughtModel(folder.toStdString(), m, why)) << why;
  EXPECT_EQ(static_cast<int>(m.views.size()), kMaxTaughtViews);
  // Cleared so that messages of the first load cannot satisfy the check below.
  all.clear();
  for (const std::string& s : m.viewsSkipped) {
    all += s + "\n";
  }
  EXPECT_NE(all.find("more than 8 views"), std::string::npos) << all;
}

// A view is the teach wheel turned: the turn it measures is the wheel's, its
// templates are the teach's own, its look scores as the teach's, and a wheel
// found with the view holds its valve where the truth is.
TEST_F(TaughtViewTest, AViewOfTheTaughtWheelMeasuresItsTurnAndLocatesWithItsOwnTemplates) {
  // A copy, since the view added below must not reach the model the other tests share.
  TaughtModel m = taught().model;
  const double turn = 97.3;
  m.views.push_back(turnedView("turned", {405.5, 303.25}, turn, 7));
  const ModelLibrary library({m});
  EXPECT_TRUE(library.warnings().empty());

  std::vector<std::string> warnings;
  WheelSignature signature;
  std::string why;
  ASSERT_TRUE(makeWheelSignature(m.baseImage, m.imageSize, signature, why, m.barNum)) << why;
  // Built again outside the library to get at the measured turn, the spread and the view's own
  // matcher.
  const ModelViews views = makeModelViews(
      m, signature, makeRingAppearance(m.baseImage, m.imageSize, m.barNum), warnings);
  ASSERT_EQ(views.views.size(), 1u) << (warnings.empty() ? "" : warnings[0]);
  // valveOffset counts steps of which angleNum make a full turn: 180 steps of 720 would be 90
  // degrees.
  const double taughtDeg = m.valveOffset * 360.0 / m.angleNum;
  // fmod keeps the sign, hence the added 360: a view at 20 against a teach at 300 gives 80, not
  // -280.
  const double expected = std::fmod(m.views[0].valveAngleDeg - taughtDeg + 360.0, 360.0);
  EXPECT_NEAR(views.views[0].turnDeg, expected, 0.05);
  // A plain difference will do, as 97.3 is far from the step between 360 and 0.
  EXPECT_NEAR(views.views[0].turnDeg, turn, 1.0);
  EXPECT_GT(views.spreadTypeScore, 0.9);
  const TaughtModel& viewModel = views.views[0].matcher->model();
  cv::Mat score;
  // Templates of equal size give a single score, read at (0, 0).
  cv::matchTemplate(viewModel.valveTemplate, m.valveTemplate, score, cv::TM_CCOEFF_NORMED);
  EXPECT_GT(score.at<float>(0, 0), 0.8);

  const TaughtView wheel = turnedView("line", {398.0, 301.0}, turn + 20.0, 11);
  FindOptions options;
  // The centre is given from the truth, so the valve's angle is what is tested.
  options.centre = wheel.centre;
  RecogniseOptions named;
  named.onlyModel = 0;
  const Recognition r = library.recognise(wheel.image, options, named);
  ASSERT_TRUE(r.found()) << r.why;
  // remainder takes the short way round: 359.8 against 0.1 differs by 0.3, not 359.7.
  EXPECT_NEAR(std::remainder(r.find->valveAngleDeg - wheel.valveAngleDeg, 360.0), 0.0, 0.5);
}

// The floors a model's views may lower: to their own spread less a slack,
// never below the least a view allows nor below what keeps the nearest other
// model out, never above the renderings'.
TEST(FloorsWithViews, FollowTheViewsSpreadWithinTheirBounds) {
  ModelFloors rendered;
  rendered.derived = true;
  rendered.typeScore = 0.88;
  rendered.appearance = 0.90;
  const struct {
    const char* what;
    // Negative values stand for nothing measured: a floor without a spread stays as rendered, and
    // a nearestCross of -1 holds nothing up.
    double spreadType, spreadAppearance, nearestCross;
    // The slack is 0.05: a spread of 0.80 gives 0.75, while 0.97 gives 0.92 and is capped at the
    // rendered 0.88. A spread of 0.40 would give 0.35, so the least floor applies. The neighbour
    // at 0.80 keeps typeScore at 0.88 but leaves appearance free to fall.
    double typeScore, appearance;
  } cases[] = {
      {"no views", -2.0, -2.0, -1.0, 0.88, 0.90},
      {"views as alike as the renderings", 0.97, 0.98, -1.0, 0.88, 0.90},
      {"a wider spread", 0.80, 0.78, -1.0, 0.75, 0.73},
      {"a spread below the least", 0.40, 0.30, -1.0, kLowestViewFloor, kLowestViewFloor},
      {"an alike neighbour", 0.40, 0.30, 0.80, 0.88, kLowestViewFloor},
      {"no fine ring measured", 0.80, -1.0, -1.0, 0.75, 0.90},
  };
  for (const auto& c : cases) {
    const ModelFloors f =
        floorsWithViews(rendered, c.spreadType, c.spreadAppearance, c.nearestCross);
    // The tolerance covers rounding, as 0.80 less 0.05 need not be exactly 0.75 in binary.
    EXPECT_NEAR(f.typeScore, c.typeScore, 1e-12) << c.what;
    EXPECT_NEAR(f.appearance, c.appearance, 1e-12) << c.what;
  }
  ModelFloors none;
  // Floors not marked as derived come back unchanged, even with a spread as low as 0.4.
  EXPECT_EQ(floorsWithViews(none, 0.4, 0.4, -1.0).typeScore, none.typeScore);
}

}  // namespace
}  // namespace hubvalve
