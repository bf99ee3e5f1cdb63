// The teach window driven as a person would, on a rendered wheel, with the
// real plug-in. Mouse events go through the window system, so drags carry
// their buttons as they do on a screen.
#define QTEST_QPA_MOUSE_HANDLING
#include "tools/teach/teach_window.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <random>
#include <vector>

#include "finder/locate/valve_finder.h"
#include "finder/store/taught_model.h"
#include "plugin/stored_background.h"
#include "tools/run/run_job.h"
#include "tools/synth/wheel_synth.h"

namespace hubvalve {
namespace {

// Tests wait for the worker's signal; this only ends a hang, far above the
// slowest run and self-test under the sanitizers on two loaded cores.
constexpr int kResultWaitMs = 300000;

// What was rendered, kept beside the files it was written to: tests compare the window's circles
// and numbers with `truth`, and the gray value it shows with `image`.
struct RenderedWheel {
  QString imagePath;
  QString backgroundPath;
  synth::WheelTruth truth;
  cv::Mat image;
  int spokeCount = 0;
};

// A wheel and its station written as files; the background is named <fileId>.BMP
// so each test stages it under an id of its own (the tests run as parallel processes).
RenderedWheel renderWheelFiles(const QTemporaryDir& dir, uint32_t seed, int spokes, int fileId) {
  // Station and wheel are drawn from one generator, in this order. Another draw before or between
  // them would change the wheel that each seed stands for, and with it the scenes the tests were
  // tuned on.
  std::mt19937 gen(seed);
  const synth::Station station = synth::randomStation(gen, {1280, 1024});
  const synth::WheelCase wheel = synth::randomWheelCase(gen, station, spokes);
  RenderedWheel out;
  out.truth = synth::wheelTruth(wheel);
  out.spokeCount = spokes;
  // The photo takes seed + 1 and the background seed + 2, so the two renderings do not share a
  // seed.
  out.image = synth::renderWheel(station, wheel.wheel, seed + 1);
  out.imagePath = dir.filePath(QStringLiteral("wheel-%1.png").arg(seed));
  out.backgroundPath = dir.filePath(QStringLiteral("%1.BMP").arg(fileId));
  // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in a
  // function that returns one.
  EXPECT_TRUE(cv::imwrite(out.imagePath.toStdString(), out.image));
  EXPECT_TRUE(
      cv::imwrite(out.backgroundPath.toStdString(), synth::renderBackground(station, seed + 2)));
  return out;
}

RoiCircle roiOf(const synth::Circle& c) {
  return {static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(c.r)};
}

// The circles of a perfect teach, taken from the rendering's truth. Tests that need a known valve
// angle or an OK verdict start here, so they do not depend on how well the suggestion did.
TeachCircles trueCircles(const RenderedWheel& w) {
  TeachCircles c;
  c.centre = QPointF(w.truth.centre.x, w.truth.centre.y);
  c.valve = roiOf(w.truth.valveRoi);
  c.spoke = roiOf(w.truth.spokeRoi);
  c.spokeCount = w.spokeCount;
  return c;
}

// The angle of `p` around `centre` in strip columns (counter-clockwise on screen).
double columnOf(QPointF centre, QPointF p) {
  // Image y grows downwards, so it is negated to make angles counter-clockwise. atan2 gives -180
  // to 180 and the negative half is lifted by 360; ten columns a degree make 0 to 3600. A point
  // straight below the centre gives -90, then 270, then column 2700.
  double deg = std::atan2(-(p.y() - centre.y()), p.x() - centre.x()) * 180.0 / CV_PI;
  if (deg < 0) {
    deg += 360.0;
  }
  return deg * 10.0;
}

// Needs a result already shown, so call it after waitForCurrentResult. An output missing under
// `key` reads as 0.
int shownInt(const TeachWindow& window, const char* key) {
  return window.shownResult()->outcome.outputs.value(QLatin1String(key)).toInt();
}

// Each test gets a window, a plug-in and a models folder of its own. Tests change the window
// through its widgets, keys and mouse or through its methods, then wait for the run, the check or
// the verdict, which arrive separately, before reading what is shown.
class TeachWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    TeachOptions options;
    options.pluginPath = QStringLiteral(HUBVALVE_PLUGIN_PATH);
    // The executable's folder and not the temporary one, since a run looks its stored background
    // up beside the executable. Files staged there outlive the test unless TearDown removes them.
    options.storageDir = QCoreApplication::applicationDirPath();
    options.modelsDir = dir_.filePath("models");
    window_ = std::make_unique<TeachWindow>(options);
    // Every question the window asks is recorded and answered by the test.
    window_->setConfirm([this](const QString& title, const QString& text, const QString&) {
      questions_ << title + QStringLiteral(": ") + text;
      // Read anew at each question, so a test can refuse one save and confirm the next by setting
      // answer_ in between.
      return answer_;
    });
    window_->resize(1200, 800);
    window_->show();
    // The drags map image points to widget positions and send real mouse events, which needs a
    // window that is on screen and laid out.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    QString error;
    ASSERT_TRUE(window_->startPlugin(&error)) << error.toStdString();
  }
  void TearDown() override {
    // The id must be read while the window still exists, because only the window knows which one
    // it staged: it can differ from the file's number when that id is taken. TearDown also runs
    // after a failed SetUp, when window_ may still be null.
    if (window_ && window_->backgroundId()) {
      QFile::remove(
          storedBackgroundPath(QCoreApplication::applicationDirPath(), *window_->backgroundId()));
    }
    window_.reset();
  }

  // Opens the wheel with its background and waits for the first run.
  void open(const RenderedWheel& wheel) {
    QString error;
    // The background goes first, so the run that opening the image starts can already classify
    // with it.
    ASSERT_TRUE(window_->openBackground(wheel.backgroundPath, &error)) << error.toStdString();
    ASSERT_TRUE(window_->openImage(wheel.imagePath, &error)) << error.toStdString();
    ASSERT_TRUE(window_->waitForCurrentResult(kResultWaitMs));
  }

  // Takes image coordinates but presses on whole widget pixels. Each end can therefore be off by
  // up to half a widget pixel a side, which is more than one image pixel when zoomed far out;
  // callers allow for it with a term of 1 / zoom.
  void drag(QPointF fromImage, QPointF toImage, Qt::MouseButton button = Qt::LeftButton) {
    ImageCanvas* canvas = window_->canvas();
    const QPoint from = canvas->toWidget(fromImage).toPoint();
    const QPoint to = canvas->toWidget(toImage).toPoint();
    QTest::mouseMove(canvas, from);
    QTest::mousePress(canvas, button, Qt::NoModifier, from);
    // Eight moves with the button held, as a hand would make them. The last one lands exactly on
    // `to`, so the release adds no movement of its own.
    for (int step = 1; step <= 8; ++step) {
      QTest::mouseMove(canvas, from + (to - from) * step / 8);
    }
    QTest::mouseRelease(canvas, button, Qt::NoModifier, to);
  }

  // The check of the present circles comes after their run.
  bool waitForCheck() {
    return QTest::qWaitFor(
        [&] {
          // An empty text and one starting with "checking" both mean that the answer is still to
          // come; any other text is the finished check, good or bad.
          const QString text = window_->resultPanel()->checkText();
          return !text.isEmpty() && !text.startsWith("checking");
        },
        kResultWaitMs);
  }

  // Declared before window_ and so destroyed after it: the folder is still there for as long as
  // the window is.
  QTemporaryDir dir_;
  std::unique_ptr<TeachWindow> window_;
  // Each entry is "title: text", in the order asked. Tests clear it before the step whose
  // questions they count.
  QStringList questions_;
  bool answer_ = false;
};

TEST_F(TeachWindowTest, OpensARenderedWheelAndShowsTheRunOfItsCircles) {
  const RenderedWheel wheel = renderWheelFiles(dir_, 11, 5, 7411);
  open(wheel);
  ASSERT_TRUE(window_->shownResult().has_value());
  // The suggestion found the wheel, and the window starts from it.
  const TeachProposal& proposal = window_->proposal();
  EXPECT_NEAR(proposal.circles.centre.x(), wheel.truth.centre.x, 1.0);
  EXPECT_NEAR(proposal.circles.centre.y(), wheel.truth.centre.y, 1.0);
  // Twice the tolerance of the centre, since the tyre's radius is a measurement of its own.
  EXPECT_NEAR(proposal.tyreRadiusPx, wheel.truth.tyreRadius, 2.0);
  EXPECT_TRUE(proposal.suggested) << proposal.note.toStdString();
  EXPECT_EQ(proposal.circles.spokeCount, wheel.spokeCount);
  EXPECT_LT(std::hypot(proposal.circles.valve.x - wheel.truth.valveRoi.x,
                       proposal.circles.valve.y - wheel.truth.valveRoi.y),
            wheel.truth.valveRoi.r)
      << "the first candidate on the rendered valve";
  EXPECT_EQ(window_->circles(), proposal.circles);
  EXPECT_EQ(window_->canvas()->circles(), window_->circles()) << "the circles drawn are the run's";
  const RunRequest& run = window_->shownResult()->request;
  EXPECT_EQ(run.classify, 1) << "with a background the weight image is made";
  EXPECT_EQ(run.backgroundId, *window_->backgroundId());
  EXPECT_FALSE(window_->resultPanel()->numbersText().isEmpty());
  // The plug-in's mode line is information, not a warning of every run.
  const auto* warnings = window_->resultPanel()->findChild<QLabel*>("resultWarnings");
  const auto* notes = window_->resultPanel()->findChild<QLabel*>("resultNotes");
  // findChild gives null when no label has that object name, so both are checked before their
  // texts are read.
  ASSERT_TRUE(warnings && notes);
  EXPECT_FALSE(warnings->text().contains("flagCircle")) << warnings->text().toStdString();
  EXPECT_TRUE(notes->text().contains("flagCircle")) << notes->text().toStdString();
  // Weak candidates are listed only when asked for.
  auto* list = window_->findChild<QComboBox*>("valveCandidate");
  ASSERT_NE(list, nullptr);
  // Strong means at least a quarter of the first candidate's score: with a first score of 0.8, one
  // of 0.2 is listed and one of 0.19 is not. front() is read only inside the loop, so an empty
  // list is no problem here.
  int strong = 0;
  for (const auto& v : proposal.valves) {
    strong += v.score >= 0.25 * proposal.valves.front().score;
  }
  EXPECT_EQ(list->count(), strong);
  window_->setShowWeakCandidates(true);
  EXPECT_EQ(list->count(), static_cast<int>(proposal.valves.size()));
}

TEST_F(TeachWindowTest, AnImageWithoutAWheelGetsCirclesToPlaceByHand) {
  const QString blank = dir_.filePath("blank.png");
  // cv::Mat takes rows first, so this image is 640 wide and 480 high, as the rectangle below has
  // it. Being one flat gray, it offers no edge to find a wheel by.
  ASSERT_TRUE(cv::imwrite(blank.toStdString(), cv::Mat(480, 640, CV_8UC1, cv::Scalar(70))));
  QString error;
  ASSERT_TRUE(window_->openImage(blank, &error)) << error.toStdString();
  EXPECT_FALSE(window_->proposal().suggested);
  EXPECT_TRUE(window_->statusText().contains("place the circles by hand"))
      << window_->statusText().toStdString();
  const TeachCircles& c = window_->circles();
  for (const RoiCircle& circle : {c.valve, c.spoke}) {
    EXPECT_TRUE(QRectF(0, 0, 640, 480).contains(QPointF(circle.x, circle.y)));
  }
  EXPECT_TRUE(window_->waitForCurrentResult(kResultWaitMs)) << "the plug-in still runs";

  // The file exists but does not decode, so it is the reading that fails here and not the search
  // for the file.
  const QString junk = dir_.filePath("junk.png");
  QFile file(junk);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("not an image");
  file.close();
  EXPECT_FALSE(window_->openImage(junk, &error));
  EXPECT_TRUE(error.contains("cannot read image")) << error.toStdString();
  EXPECT_EQ(window_->circles(), c) << "a failed open keeps what was open";
}

TEST_F(TeachWindowTest, DraggingTheValveCircleChangesTheResultAndUndoTakesItBack) {
  const RenderedWheel wheel = renderWheelFiles(dir_, 12, 6, 7421);
  open(wheel);
  const TeachCircles start = trueCircles(wheel);
  window_->editCircles(start, "test");
  ASSERT_TRUE(window_->waitForCurrentResult(kResultWaitMs));
  // A successful run is required first: the offsets compared below come from its outputs, and a
  // missing one would read as 0.
  ASSERT_TRUE(window_->shownResult()->outcome.result);
  const int offsetBefore = shownInt(*window_, "valveOffset");
  const QPointF centre = start.centre;
  // Thirty columns are 3 degrees, room for the plug-in's own way of placing the valve in the
  // strip.
  EXPECT_NEAR(offsetBefore, columnOf(centre, {start.valve.x, start.valve.y}), 30);

  // Along the valve's circle around the hub by 15 degrees.
  const QPointF valve(start.valve.x, start.valve.y);
  const double a = 15.0 * CV_PI / 180.0;
  const QPointF d = valve - centre;
  // A turn counter-clockwise on screen, with y downwards: an offset of (100, 0) becomes about
  // (96.6, -25.9), up and to the right. The distance to the hub stays the same, so only the angle
  // of the valve changes.
  const QPointF target = centre + QPointF(d.x() * std::cos(a) + d.y() * std::sin(a),
                                          -d.x() * std::sin(a) + d.y() * std::cos(a));
  drag(valve, target);
  // One widget pixel expressed in image pixels, plus one for the rounding of a move to whole
  // pixels. At a zoom of 0.5 that makes 3 px.
  const double slack = 1.0 / window_->canvas()->zoom() + 1.0;
  EXPECT_NEAR(window_->circles().valve.x, target.x(), slack);
  EXPECT_NEAR(window_->circles().valve.y, target.y(), slack);
  EXPECT_EQ(window_->circles().valve.r, start.valve.r) << "a drag inside moves, not resizes";
  ASSERT_TRUE(window_->waitForCurrentResult(kResultWaitMs));
  const int offsetAfter = shownInt(*window_, "valveOffset");
  EXPECT_NEAR(offsetAfter, columnOf(centre, target), 30);
  // 15 degrees at ten columns each. The plain difference works because this wheel's valve does not
  // pass column 0 on the way; another seed might need the difference folded at 3600.
  EXPECT_NEAR(offsetAfter - offsetBefore, 150, 30);
  // The run's result and the check of its circles arrive one after the other, so the check needs a
  // wait of its own.
  ASSERT_TRUE(waitForCheck());
  EXPECT_TRUE(window_->resultPanel()->checkText().contains("valve"))
      << "a valve circle on nothing is named: "
      << window_->resultPanel()->checkText().toStdString();

  QTest::keyClick(window_.get(), Qt::Key_Z, Qt::ControlModifier);
  // One undo takes back all eight mouse moves: a drag is a single step in the history, and the
  // circles return exactly, not just nearly.
  EXPECT_EQ(window_->circles(), start);
  ASSERT_TRUE(window_->waitForCurrentResult(kResultWaitMs));
  // Equal without tolerance, unlike the comparisons with the truth: the same circles on the same
  // image must give the same number.
  EXPECT_EQ(shownInt(*window_, "valveOffset"), offsetBefore);
  ASSERT_TRUE(waitForCheck());
  EXPECT_EQ(window_->resultPanel()->checkText(), "the circles sit on a valve and a spoke");
  ASSERT_TRUE(window_->waitForCurrentVerdict(kResultWaitMs));
  EXPECT_TRUE(window_->resultPanel()->verdictText().startsWith("OK"))
      << window_->resultPanel()->verdictText().toStdString();
  // For a person to look at: the window with the circles on the rendered valve and spoke.
  const QString shot = QStringLiteral(HUBVALVE_SCREENSHOT_PATH);
  // Saving an image does not create missing folders, so the path is made first.
  QDir().mkpath(QFileInfo(shot).path());
  EXPECT_TRUE(window_->grab().save(shot)) << shot.toStdString();

  // Redo brings back the dragged circles, and with them the offset measured before the undo.
  QTest::keyClick(window_.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(window_->waitForCurrentResult(kResultWaitMs));
  EXPECT_EQ(shownInt(*window_, "valveOffset"), offsetAfter);
}

TEST_F(TeachWindowTest, SpokeCountAndCircleEdgeReachThePlugin) {
  const RenderedWheel wheel = renderWheelFiles(dir_, 13, 5, 7431);
  open(wheel);
  window_->editCircles(trueCircles(wheel), "test");
  auto* spokes = window_->findChild<QSpinBox*>(QStringLiteral("spokeCount"));
  ASSERT_NE(spokes, nullptr);
  // Set through the spin box, so the widget's own signal has to carry the number on. The wheel has
  // 5 spokes; 7 is wrong on purpose, to be told from any value already there.
  spokes->setValue(7);
  ASSERT_TRUE(window_->waitForCurrentResult(kResultWaitMs));
  EXPECT_EQ(window_->shownResult()->request.barNum, 7);

  // The spoke circle's edge, dragged outwards by 6 px, makes it 6 px larger.
  const RoiCircle s = window_->circles().spoke;
  drag(QPointF(s.x + s.r, s.y), QPointF(s.x + s.r + 6, s.y));
  // One widget pixel for the mouse, plus 0.1 px because a resize rounds the radius to tenths.
  EXPECT_NEAR(window_->circles().spoke.r, s.r + 6, 1.0 / window_->canvas()->zoom() + 0.1);
  ASSERT_TRUE(window_->waitForCurrentResult(kResultWaitMs));
  // The request must carry the radius the window really holds after the drag, so it is compared
  // with that and not with the intended 6 px.
  EXPECT_FLOAT_EQ(window_->shownResult()->request.barRoi[0].r, window_->circles().spoke.r);
}

TEST_F(TeachWindowTest, SavesAModelFolderAndAJobEntryThatRunsTheSame) {
  const RenderedWheel wheel = renderWheelFiles(dir_, 14, 4, 7441);
  open(wheel);
  window_->editCircles(trueCircles(wheel), "test");
  ASSERT_TRUE(window_->waitForCurrentVerdict(kResultWaitMs));
  QString error;
  // An empty name leaves the choice to the window, which takes the image's base name: wheel-14.png
  // gives the folder wheel-14.
  const std::optional<QString> folder = window_->saveModel(QString(), &error);
  ASSERT_TRUE(folder.has_value()) << error.toStdString();
  EXPECT_EQ(QFileInfo(*folder).fileName(), "wheel-14");
  // The finder reads it back as the model of these circles.
  TaughtModel model;
  std::string why;
  ASSERT_TRUE(loadTaughtModel(folder->toStdString(), model, why)) << why;
  const TeachCircles& circles = window_->circles();
  EXPECT_EQ(model.name, "wheel-14");
  // The centre is narrowed to float before the comparison, because the model holds it as a
  // Point2f.
  EXPECT_EQ(model.teachCentre, cv::Point2f(circles.centre.x(), circles.centre.y()));
  EXPECT_EQ(model.valveCentre, cv::Point2f(circles.valve.x, circles.valve.y));
  EXPECT_EQ(model.spokeRadius, circles.spoke.r);
  EXPECT_EQ(model.barNum, 4);
  EXPECT_FALSE(model.weightMat.empty()) << "taught with the background: classified";

  const QString job = dir_.filePath("job.json");
  ASSERT_TRUE(window_->saveJobEntryTo(job, &error)) << error.toStdString();
  QVector<RunRequest> runs;
  ASSERT_TRUE(readJobFile(job, &runs, &error)) << error.toStdString();
  ASSERT_EQ(runs.size(), 1);
  // Compared with the request behind the result on screen: running the job later has to repeat
  // what the person saw and accepted.
  const RunRequest& shown = window_->shownResult()->request;
  EXPECT_EQ(runs[0].center, shown.center);
  EXPECT_EQ(runs[0].roi[0].x, shown.roi[0].x);
  EXPECT_EQ(runs[0].barRoi[0].r, shown.barRoi[0].r);
  EXPECT_EQ(runs[0].barNum, shown.barNum);
  EXPECT_EQ(runs[0].backgroundId, shown.backgroundId);
  EXPECT_EQ(runs[0].imagePath, wheel.imagePath);
}

// What a new user does: open one photo of a wheel type, take the circles,
// save the model; the finder then finds the valve on other photos of the type.
TEST_F(TeachWindowTest, AModelSavedFromTheWindowFindsTheValveOnOtherViews) {
  // One generator serves the type, the station and then each view's centre, so the order of the
  // draws is part of the test. An extra view made early moves the wheel in all later ones.
  std::mt19937 gen(21);
  const cv::Size size(1280, 1024);
  const synth::WheelType type = synth::randomWheelType(gen, 7, size);
  const synth::Station station = synth::randomStation(gen, size);
  const cv::Mat background = synth::renderBackground(station, 5);
  // Places the same wheel type before the same station at a new random centre and the given
  // rotation. The centre is drawn on each call, so two views differ in position even at equal
  // angles; the truth belonging to the view goes out through the pointer.
  const auto view = [&](double rotationDeg, uint32_t noiseSeed, synth::WheelTruth* truth) {
    const synth::WheelCase c = synth::placeWheel(
        type, station, synth::randomCentre(gen, type, size, true, 40.0), rotationDeg);
    *truth = synth::wheelTruth(c);
    return synth::renderWheel(station, c.wheel, noiseSeed);
  };
  RenderedWheel teach;
  teach.spokeCount = 7;
  teach.image = view(0.0, 6, &teach.truth);
  teach.imagePath = dir_.filePath("type-7.png");
  teach.backgroundPath = dir_.filePath("7461.BMP");
  ASSERT_TRUE(cv::imwrite(teach.imagePath.toStdString(), teach.image));
  ASSERT_TRUE(cv::imwrite(teach.backgroundPath.toStdString(), background));
  open(teach);
  // The suggested circles taken as they are.
  ASSERT_TRUE(window_->proposal().suggested) << window_->proposal().note.toStdString();
  // Saving waits for the self-test; the test waits for its signal first, so a
  // slow machine never meets the window's own wait.
  ASSERT_TRUE(window_->waitForCurrentVerdict(kResultWaitMs));
  QString error;
  const std::optional<QString> folder = window_->saveModel(QString(), &error);
  ASSERT_TRUE(folder.has_value()) << error.toStdString();
  TaughtModel model;
  std::string why;
  ASSERT_TRUE(loadTaughtModel(folder->toStdString(), model, why)) << why;
  // Circles taken as suggested mark no valve a person saw: no perspective evidence.
  EXPECT_FALSE(model.teachValvePoint.has_value());

  // Seven spokes repeat every 51.4 degrees and none of these turns is a multiple of that. A finder
  // that locked on to the neighbouring spoke would miss by about 51 degrees, far beyond the limit
  // of 1.
  for (double rotation : {37.0, 151.0, 290.0}) {
    synth::WheelTruth truth;
    const cv::Mat image = view(rotation, static_cast<uint32_t>(rotation), &truth);
    FindOptions options;
    options.background = background;
    ValveFind found;
    ASSERT_TRUE(findValve(image, model, options, found, why)) << rotation << ": " << why;
    // remainder folds the difference into -180 to 180, so 359.7 against 0.2 counts as a miss of
    // 0.5 and not of 359.5.
    const double miss = std::abs(std::remainder(found.valveAngleDeg - truth.valveAngleDeg, 360.0));
    EXPECT_LT(miss, 1.0) << "turned by " << rotation << " degrees";
  }

  // Another image of the type, its circles placed, added to the saved model as a view.
  RenderedWheel other = teach;
  // Copied from the taught wheel, so the background path and the spoke count stay; only image,
  // truth and file path are replaced.
  other.image = view(208.0, 9, &other.truth);
  other.imagePath = dir_.filePath("type-7-turned.png");
  ASSERT_TRUE(cv::imwrite(other.imagePath.toStdString(), other.image));
  open(other);
  window_->editCircles(trueCircles(other), "test");
  const std::optional<QString> added = window_->addViewTo(*folder, &error);
  ASSERT_TRUE(added.has_value()) << error.toStdString();
  ASSERT_TRUE(loadTaughtModel(folder->toStdString(), model, why)) << why;
  ASSERT_EQ(model.views.size(), 1u);
  // addViewTo returns the name it gave the view, and the model read back from disk must carry the
  // same one.
  EXPECT_EQ(QString::fromStdString(model.views[0].name), *added);
  EXPECT_NEAR(std::remainder(model.views[0].valveAngleDeg - other.truth.valveAngleDeg, 360.0), 0.0,
              0.5);
  // Nor to a folder that holds no model.
  EXPECT_FALSE(window_->addViewTo(dir_.path(), &error).has_value());
  EXPECT_TRUE(error.contains("not a model folder")) << error.toStdString();
}

// The verdict of each bad teach a newcomer makes, and what saving then takes.
TEST_F(TeachWindowTest, ABadTeachIsNgWithItsReasonAndSavesOnlyWhenConfirmed) {
  const RenderedWheel wheel = renderWheelFiles(dir_, 31, 5, 7471);
  open(wheel);
  const TeachCircles good = trueCircles(wheel);
  window_->editCircles(good, "test");
  ASSERT_TRUE(window_->waitForCurrentVerdict(kResultWaitMs));
  // The starting point has to be OK: the NG verdicts further down then come from the one change
  // each case makes.
  ASSERT_TRUE(window_->verdict()->ok) << window_->verdict()->reasons.join("; ").toStdString();
  EXPECT_TRUE(window_->isWindowModified()) << "nothing saved yet";
  EXPECT_TRUE(window_->windowTitle().contains("wheel-31"));
  EXPECT_TRUE(window_->windowTitle().contains(dir_.filePath("models")))
      << window_->windowTitle().toStdString();
  // The triangle marks the step the person has reached. With an OK verdict and nothing saved, that
  // is the saving.
  EXPECT_TRUE(window_->resultPanel()->stepsText().contains(QString::fromUtf8("\u25B6 5. save")))
      << window_->resultPanel()->stepsText().toStdString();
  QString error;
  ASSERT_TRUE(window_->saveModel(QString(), &error).has_value()) << error.toStdString();
  EXPECT_TRUE(questions_.isEmpty()) << "an OK model into an empty library asks nothing";
  EXPECT_FALSE(window_->isWindowModified());
  EXPECT_TRUE(window_->statusText().contains("model saved"));
  const QString modelFile = dir_.filePath("models/wheel-31/result.json");
  // Kept to show later that a refused save did not touch this file.
  const QDateTime savedAt = QFileInfo(modelFile).lastModified();

  struct Case {
    const char* name;
    TeachCircles circles;
    const char* reason;
  };
  // Along the valve's circle about the hub by a whole spoke period: the
  // empty rim between the same two spokes' neighbours.
  TeachCircles rim = good;
  {
    const QPointF c = good.centre;
    const QPointF d = QPointF(good.valve.x, good.valve.y) - c;
    // 360 / 5 spokes = 72 degrees. A whole period keeps the circle in the same position between
    // two spokes, so the absent valve is the only difference. The turn has the same form as a
    // counter-clockwise one on screen.
    const double a = 72.0 * CV_PI / 180.0;
    rim.valve.x = static_cast<float>(std::round(c.x() + d.x() * std::cos(a) + d.y() * std::sin(a)));
    rim.valve.y = static_cast<float>(std::round(c.y() - d.x() * std::sin(a) + d.y() * std::cos(a)));
  }
  TeachCircles six = good;
  six.spokeCount = 6;
  const std::vector<Case> cases = {
      {"valve circle on the empty rim", rim,
       "the valve circle holds nothing that stands out from the rim"},
      {"one spoke too many", six, "barNum 6 but 5 spokes seen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window_->editCircles(c.circles, "test");
    EXPECT_FALSE(window_->statusText().contains("model saved"))
        << "the message of the earlier save no longer describes the circles";
    ASSERT_TRUE(window_->waitForCurrentVerdict(kResultWaitMs));
    EXPECT_FALSE(window_->verdict()->ok);
    // This looks for a list entry equal to the whole text, while the panel's text below only has
    // to contain it. Rewording a reason in the self-test breaks this line first.
    EXPECT_TRUE(window_->verdict()->reasons.contains(c.reason))
        << window_->verdict()->reasons.join("; ").toStdString();
    EXPECT_TRUE(window_->resultPanel()->verdictText().startsWith("NG"));
    EXPECT_TRUE(window_->resultPanel()->verdictText().contains(c.reason));
    // Changing the circles after a save counts as unsaved work again, even though a model of this
    // name is on disk.
    EXPECT_TRUE(window_->isWindowModified());

    // Saving an NG model needs the explicit choice; refused, nothing is written.
    questions_.clear();
    answer_ = false;
    // The confirmation comes before any writing, so a "no" ends the save after a single question;
    // the one about replacing the model is not reached.
    EXPECT_FALSE(window_->saveModel(QString(), &error).has_value());
    ASSERT_EQ(questions_.size(), 1);
    EXPECT_TRUE(questions_[0].startsWith("Save anyway?"));
    EXPECT_TRUE(questions_[0].contains(c.reason)) << questions_[0].toStdString();
    EXPECT_EQ(QFileInfo(modelFile).lastModified(), savedAt) << "the good model stays";
  }
  // Confirmed: saved, after the question whether to replace the good model.
  questions_.clear();
  answer_ = true;
  // The window still holds the circles of the last case, the spoke count of 6, so the saved
  // verdict is checked against cases.back().
  ASSERT_TRUE(window_->saveModel(QString(), &error).has_value()) << error.toStdString();
  ASSERT_EQ(questions_.size(), 2);
  EXPECT_TRUE(questions_[1].startsWith("Replace model?"));
  EXPECT_FALSE(window_->isWindowModified());
  // The verdict goes with the model, so the finder can tell it from a good one.
  QFile saved(modelFile);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  const QJsonObject verdict =
      QJsonDocument::fromJson(saved.readAll()).object().value("selfTest").toObject();
  // The default is true, so a file without an "ok" entry fails here instead of passing for an NG
  // one.
  EXPECT_FALSE(verdict.value("ok").toBool(true));
  const QString reason = QString::fromUtf8(cases.back().reason);
  EXPECT_TRUE(verdict.value("reasons").toArray().contains(reason));
  TaughtModel model;
  std::string why;
  ASSERT_TRUE(loadTaughtModel(dir_.filePath("models/wheel-31").toStdString(), model, why)) << why;
  EXPECT_NE(model.selfTestNg.find(reason.toStdString()), std::string::npos) << model.selfTestNg;
  // Circles a person placed: where the finder saw the valve is kept beside them.
  EXPECT_TRUE(model.teachValvePoint.has_value());
}

// What the window cannot save well is NG with its reason: a teach without a
// background (no classification images) or with one refused, and a plug-in
// that does not start; unsaved work asks before the window closes.
TEST_F(TeachWindowTest, WhatCannotBeSavedWellIsNgAndUnsavedWorkAsksBeforeQuitting) {
  const RenderedWheel wheel = renderWheelFiles(dir_, 33, 5, 7491);
  QString error;
  ASSERT_TRUE(window_->openImage(wheel.imagePath, &error)) << error.toStdString();
  window_->editCircles(trueCircles(wheel), "test");
  ASSERT_TRUE(window_->waitForCurrentVerdict(kResultWaitMs));
  EXPECT_FALSE(window_->verdict()->ok);
  EXPECT_TRUE(window_->resultPanel()->verdictText().contains("no station background"))
      << window_->resultPanel()->verdictText().toStdString();
  // The window's reason is looked for at the end of the list, after those of the self-test.
  EXPECT_TRUE(window_->verdict()->record.value("reasons").toArray().last().toString().contains(
      "no station background"))
      << "result.json records the window's reason too";

  const QString small = dir_.filePath("7492.BMP");
  ASSERT_TRUE(cv::imwrite(small.toStdString(), cv::Mat(480, 640, CV_8UC1, cv::Scalar(40))));
  // Refused because the image is 1280x1024. A new verdict follows, now naming the refused
  // background as the reason.
  EXPECT_FALSE(window_->openBackground(small, &error));
  ASSERT_TRUE(window_->waitForCurrentVerdict(kResultWaitMs));
  EXPECT_TRUE(window_->resultPanel()->verdictText().contains("the background was not used"))
      << window_->resultPanel()->verdictText().toStdString();

  questions_.clear();
  answer_ = false;
  // close() returns false when the window turns the request down, which is how a "no" to the
  // question shows.
  EXPECT_FALSE(window_->close()) << "the person said no: the window stays";
  ASSERT_EQ(questions_.size(), 1);
  EXPECT_TRUE(questions_[0].startsWith("Quit without saving?"));
  EXPECT_TRUE(window_->isVisible());

  TeachOptions options;
  options.pluginPath = small;  // a file, but no plug-in
  options.storageDir = dir_.path();
  TeachWindow broken(options);
  broken.setConfirm([](const QString&, const QString&, const QString&) { return true; });
  EXPECT_FALSE(broken.startPlugin(&error));
  ASSERT_TRUE(broken.openImage(wheel.imagePath, &error)) << error.toStdString();
  // Read without waiting: no plug-in is running that could deliver a verdict later, so it must be
  // there once the image is open.
  ASSERT_TRUE(broken.verdict().has_value());
  EXPECT_TRUE(broken.resultPanel()->verdictText().startsWith("NG the plug-in did not start"))
      << broken.resultPanel()->verdictText().toStdString();
  EXPECT_FALSE(broken.resultPanel()->stepsText().contains(QString::fromUtf8("\u25B6 4.")))
      << "not sent on to the verdict's step: " << broken.resultPanel()->stepsText().toStdString();
}

TEST_F(TeachWindowTest, ABackgroundOfAnotherSizeIsRefusedAndNothingIsStored) {
  const RenderedWheel wheel = renderWheelFiles(dir_, 32, 4, 7481);
  const QString small = dir_.filePath("7482.BMP");
  ASSERT_TRUE(cv::imwrite(small.toStdString(), cv::Mat(480, 640, CV_8UC1, cv::Scalar(40))));
  const QString stored = storedBackgroundPath(QCoreApplication::applicationDirPath(), 7482);
  // A file left by an earlier run would make the check that nothing was stored fail, so it goes
  // first.
  QFile::remove(stored);
  QString error;
  // Given before the image, as hubvalve-teach --background does.
  ASSERT_TRUE(window_->openBackground(small, &error)) << error.toStdString();
  // A background opened alone has nothing to be compared with and is accepted. The sizes meet only
  // here, and the image still opens while the background is dropped.
  ASSERT_TRUE(window_->openImage(wheel.imagePath, &error)) << error.toStdString();
  ASSERT_TRUE(window_->waitForCurrentResult(kResultWaitMs));
  EXPECT_FALSE(window_->backgroundId().has_value());
  EXPECT_FALSE(QFileInfo::exists(stored)) << "nothing stored for a background that does not fit";
  EXPECT_TRUE(window_->statusText().contains("not used, nothing stored"))
      << "the refusal stays after the image's own notes: " << window_->statusText().toStdString();
  // Without a usable background the run goes ahead unclassified instead of failing.
  EXPECT_EQ(window_->shownResult()->request.classify, 0);

  // Given after the image: refused at once, with the same words.
  EXPECT_FALSE(window_->openBackground(small, &error));
  EXPECT_TRUE(error.contains("is 640x480, the image 1280x1024")) << error.toStdString();
  EXPECT_FALSE(QFileInfo::exists(stored));
}

// The program's flags and files are checked before a window system is
// needed; without a display every command says so in one line, exit 2.
TEST(TeachProgram, EveryCommandWithoutADisplayEndsInOneLine) {
  struct Case {
    QStringList arguments;
    int exitCode;
    const char* says;
  };
  const std::vector<Case> cases = {
      {{"--help"}, 0, "--algo-plugin FILE"},
      {{"--version"}, 0, "hubvalve-teach "},
      {{"--algo-plugin", "/no/such/plugin.so", "x.png"},
       2,
       "plug-in not found: /no/such/plugin.so"},
      {{"--bogus"}, 2, "Unknown option 'bogus'; see --help"},
      {{"/nonexistent.png"}, 2, "image not found: /nonexistent.png"},
      {{"--background", "/no/such/1.BMP"}, 2, "background not found: /no/such/1.BMP"},
      {{}, 2, "no display"},
      {{QStringLiteral(HUBVALVE_TEACH_PATH)}, 2, "no display"},  // any existing file
  };
  for (const Case& c : cases) {
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Any of the three could give the program a window system, QT_QPA_PLATFORM even on a machine
    // without a screen, as when the tests themselves run offscreen.
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
      env.remove(QLatin1String(name));
    }
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(HUBVALVE_TEACH_PATH), c.arguments);
    // A program that opened a window would stay in its event loop; the limit turns that into a
    // failure.
    ASSERT_TRUE(program.waitForFinished(20000)) << c.arguments.join(' ').toStdString();
    // Both streams are joined, so a case fixes what is said and in how many lines, but not on
    // which stream.
    const QString out =
        QString::fromUtf8(program.readAllStandardOutput() + program.readAllStandardError());
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << out.toStdString();
    EXPECT_EQ(program.exitCode(), c.exitCode) << out.toStdString();
    EXPECT_TRUE(out.contains(c.says)) << out.toStdString();
    if (c.exitCode != 0) {
      // Exactly one line end means one line of message, with no extra output from Qt around it.
      // Help and version end with 0 and are exempt.
      EXPECT_EQ(out.count('\n'), 1) << out.toStdString();
    }
  }
}

TEST_F(TeachWindowTest, ZoomPanAndThePixelUnderThePointer) {
  const RenderedWheel wheel = renderWheelFiles(dir_, 15, 3, 7451);
  open(wheel);
  ImageCanvas* canvas = window_->canvas();

  // The wheel zooms about the pointer: the pixel under it stays under it.
  const QPointF at(300, 200);
  const QPointF under = canvas->toImage(at);
  const double zoom = canvas->zoom();
  // An angle delta of 120 is one notch of an ordinary mouse wheel, and one notch up multiplies the
  // zoom by 1.25.
  QWheelEvent wheelUp(at, canvas->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(canvas, &wheelUp);
  EXPECT_NEAR(canvas->zoom(), zoom * 1.25, 1e-9);
  EXPECT_NEAR(canvas->toImage(at).x(), under.x(), 1e-6);
  EXPECT_NEAR(canvas->toImage(at).y(), under.y(), 1e-6);

  QTest::keyClick(window_.get(), Qt::Key_Minus);
  // One key step is the exact inverse of one notch, so zooming in and out again does not drift.
  EXPECT_NEAR(canvas->zoom(), zoom, 1e-9);
  QTest::keyClick(window_.get(), Qt::Key_Plus);
  EXPECT_NEAR(canvas->zoom(), zoom * 1.25, 1e-9);

  // Middle button and a left drag on empty space both pan, circles untouched.
  const TeachCircles circles = window_->circles();
  for (Qt::MouseButton button : {Qt::MiddleButton, Qt::LeftButton}) {
    const QPointF before = canvas->toImage(QPointF(10, 10));
    // drag() wants image points, so the widget positions are mapped back first: the pointer really
    // travels 40 px right and 30 px down on screen.
    drag(canvas->toImage(QPointF(20, 20)), canvas->toImage(QPointF(60, 50)), button);
    const QPointF after = canvas->toImage(QPointF(10, 10));
    // The image follows the pointer, so a fixed spot of the canvas then shows a point further left
    // and up: at a zoom of 0.5, 40 px on screen are 80 image pixels.
    EXPECT_NEAR(after.x() - before.x(), -40 / canvas->zoom(), 1e-6) << button;
    EXPECT_NEAR(after.y() - before.y(), -30 / canvas->zoom(), 1e-6) << button;
  }
  EXPECT_EQ(window_->circles(), circles);

  QTest::keyClick(window_.get(), Qt::Key_0);
  const QPoint over = canvas->toWidget(QPointF(640.5, 300.5)).toPoint();
  QTest::mouseMove(canvas, over);
  // Mapped back from the rounded widget position, since rounding can land on a neighbour of the
  // pixel aimed at.
  const QPointF pixel = canvas->toImage(over);
  // A pixel covers the range from its index up to the next, so floor gives the index: 640.9 is
  // still column 640.
  const int x = static_cast<int>(std::floor(pixel.x()));
  const int y = static_cast<int>(std::floor(pixel.y()));
  EXPECT_TRUE(window_->statusText().contains(
      QStringLiteral("x %1  y %2  gray %3").arg(x).arg(y).arg(wheel.image.at<uchar>(y, x))))
      << window_->statusText().toStdString();
}

}  // namespace
}  // namespace hubvalve
