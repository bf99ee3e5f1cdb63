/*
 * Teaches wheel types by running the plug-in in process on a teach image, then renders new views
 * of them for scoring. Each teach goes through teachPrepared, which builds a run request,
 * optionally swaps in the suggested circles, lets the caller alter it, runs the plug-in, writes
 * the model folder and loads the model back from disk. The background must be stored beside the
 * application before the run and is removed after it, so that directory is shared by all teaches.
 * Random draws come from generators seeded or passed in by the caller, so their order decides
 * which images and models result.
 */
#include "tests/accuracy/taught_types.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointF>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "background/run_random.h"
#include "finder/teach/teach_suggestion.h"
#include "plugin/alg_eg.h"
#include "plugin/stored_background.h"
#include "tools/host/plugin_host.h"
#include "tools/output/atomic_file.h"
#include "tools/run/run_job.h"
#include "tools/run/run_output.h"

namespace hubvalve::accuracy {

namespace {

// Braced initialisation rejects narrowing a double to float, hence the explicit casts.
CircleArg circleArg(const synth::Circle& c) {
  return {static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(c.r)};
}

// The run hubvalve-run would make for the teach image, classification on.
RunRequest teachRequest(const TaughtType& t, int backgroundId, int backgroundThresh) {
  RunRequest r;
  // The name is only a label built from the type; the pixels are handed to prepareHost as
  // t.teachImage.
  r.imagePath = QString::fromStdString(t.name) + ".png";
  r.name = QString::fromStdString(t.name);
  r.center = QPointF(t.teachTruth.centre.x, t.teachTruth.centre.y);
  r.roi = {circleArg(t.teachTruth.valveRoi)};
  r.barRoi = {circleArg(t.teachTruth.spokeRoi)};
  r.barNum = t.type.spokeCount;
  r.flagCircle = 0;
  r.classify = 1;
  r.ibackground = 1;
  r.backgroundId = backgroundId;
  r.backgroundThresh = backgroundThresh;
  return r;
}

// Runs the plug-in on the teach image with its background stored beside the
// application, and writes the model folder.
bool runTeach(const TaughtType& t, const RunRequest& request, uint32_t seed, const QString& folder,
              std::string& why) {
  const QString appDir = QCoreApplication::applicationDirPath();
  const QString bgPath = storedBackgroundPath(appDir, request.backgroundId);
  QString error;
  if (!QDir().mkpath(appDir + "/backGround") ||
      !writeImageAtomically(bgPath, t.background, {}, &error)) {
    why = "cannot store the background: " + error.toStdString();
    return false;
  }
  SubstituteImageSource source;
  SubstituteParamChannel channel;
  prepareHost(request, t.teachImage, &source, &channel);
  // Seeded directly before the run, so that rand() draws made earlier in the process cannot change
  // the circle fit.
  algEg alg;
  // The plug-in's robust circle fit draws from rand().
  hubvalve::seedRunRandom(seed);
  const RunOutcome outcome = runCaptured(&alg, &source, &channel);
  // Removed before the outcome is examined, so a failed run leaves no background behind either.
  QFile::remove(bgPath);
  if (!outcome.result) {
    // Only the last log entry is passed on, and back() needs the check for an empty log.
    why = "the teach run failed" +
          (outcome.log.isEmpty() ? std::string() : ": " + outcome.log.back().text.toStdString());
    return false;
  }
  if (!QDir().mkpath(folder)) {
    why = "cannot create " + folder.toStdString();
    return false;
  }
  // What a model is read from (the display image gives its size); the background picture is not.
  OutputOptions options;
  options.groups = kOutputJson | kOutputImage | kOutputTemplates | kOutputModel;
  const QJsonObject result = writeRunFiles(request, outcome, {}, folder, options);
  // writeRunFiles reports failure through an "error" key in the object it returns, not through a
  // status.
  if (result.contains("error")) {
    why = "cannot write the model folder " + folder.toStdString() + ": " +
          result.value("error").toString().toStdString();
    return false;
  }
  return true;
}

// The request with the suggested centre, circles and spoke count in place of
// the true ones.
bool suggestedRequest(const TaughtType& t, RunRequest& request, std::string& why) {
  TeachSuggestion suggestion;
  // suggestTeach fills `why` itself; the prefix lets a caller tell a missing suggestion from a
  // failed teach run.
  if (!suggestTeach(t.teachImage, t.background, suggestion, why)) {
    why = "no suggestion: " + why;
    return false;
  }
  const auto arg = [](const SuggestedCircle& c) {
    return CircleArg{static_cast<float>(c.centre.x), static_cast<float>(c.centre.y),
                     static_cast<float>(c.radiusPx)};
  };
  // Only centre, circles and spoke count are replaced. The background id and threshold stay, and
  // t.teachTruth keeps the true circles.
  request.center = QPointF(suggestion.wheel.centre.x, suggestion.wheel.centre.y);
  request.roi = {arg(suggestion.roi)};
  request.barRoi = {arg(suggestion.barRoi)};
  request.barNum = suggestion.spokeCount;
  return true;
}

// Runs the teach of `t` (image, background, truth and spoke count set) and
// reads its model back into t.model.
bool teachPrepared(TaughtType& t, int index, uint32_t seed, const TeachSetup& setup,
                   std::string& why) {
  // The id names the stored background file, so teaches running at the same time need different
  // ids. With base 734000, index 5 uses 734005.
  RunRequest request = teachRequest(t, setup.backgroundId + index, setup.backgroundThresh);
  if (setup.fromSuggestion && !suggestedRequest(t, request, why)) {
    return false;
  }
  // Runs after the suggestion, so it can override suggested circles, and before runTeach stores
  // t.background, so a background swapped here is the one the plug-in reads.
  if (setup.alter) {
    setup.alter(t, request);
  }
  // The folder is named by t.name alone, so names must be unique within a library.
  const QString folder = QDir(setup.libraryDir).filePath(QString::fromStdString(t.name));
  if (!runTeach(t, request, seed, folder, why)) {
    return false;
  }
  std::string error;
  if (!loadTaughtModel(folder.toStdString(), t.model, error)) {
    why = "the model does not load: " + error;
    return false;
  }
  return true;
}

}  // namespace

bool teachType(const synth::WheelType& type, const synth::Station& station, cv::Point centre,
               const std::string& name, int index, uint32_t seed, const TeachSetup& setup,
               TaughtType& out, std::string& why) {
  std::mt19937 gen(seed);
  TaughtType t;
  t.name = name;
  t.type = type;
  t.station = station;
  // The cap only lowers noise: with a limit of 3, a sigma of 5 becomes 3 and a sigma of 2 stays.
  // The capped station is kept in `t`, and renderView starts from it.
  t.station.noiseSigma = std::min(station.noiseSigma, setup.maxTeachNoise);
  t.teachCase = synth::placeWheel(type, t.station, cv::Point2d(centre), 0.0);
  t.teachTruth = synth::wheelTruth(t.teachCase);
  // Three draws follow in fixed order: teach image noise, background, plug-in seed. Adding or
  // swapping one changes every later result for the same seed.
  t.teachImage = synth::renderWheel(t.station, t.teachCase.wheel, gen());
  t.background = synth::renderBackground(t.station, gen());

  if (!teachPrepared(t, index, gen(), setup, why)) {
    return false;
  }
  // `out` is written only on success; after a failure it holds what the caller had in it.
  out = std::move(t);
  return true;
}

bool teachImage(const cv::Mat& image, const cv::Mat& background, const TeachCircles& circles,
                const std::string& name, int index, uint32_t seed, const TeachSetup& setup,
                TaughtType& out, std::string& why) {
  TaughtType t;
  t.name = name;
  // Assigning a cv::Mat shares its pixels, so an `alter` that writes into them also changes the
  // caller's image. Type and station stay at their defaults apart from the spoke count, so
  // renderView has no real wheel to draw from this result.
  t.teachImage = image;
  t.background = background;
  t.type.spokeCount = circles.spokeCount;
  t.teachTruth.centre = circles.centre;
  t.teachTruth.valveRoi = circles.valveRoi;
  t.teachTruth.spokeRoi = circles.spokeRoi;
  if (!teachPrepared(t, index, seed, setup, why)) {
    return false;
  }
  out = std::move(t);
  return true;
}

cv::Point randomTeachCentre(std::mt19937& gen, const synth::WheelType& type, cv::Size imageSize) {
  // An 800x600 image gives a margin of 30 px.
  const double margin = 0.05 * std::min(imageSize.width, imageSize.height);
  return cv::Point(synth::randomCentre(gen, type, imageSize, true, margin));
}

void teachInto(const synth::WheelType& type, const synth::Station& station, cv::Point centre,
               const std::string& name, int index, uint32_t seed, const TeachSetup& setup,
               std::vector<TaughtType>& types, std::vector<std::string>& errors) {
  TaughtType t;
  std::string why;
  if (teachType(type, station, centre, name, index, seed, setup, t, why)) {
    types.push_back(std::move(t));
  } else {
    // A failed type leaves no gap in `types`, so positions there can differ from `index`; match
    // types by name.
    errors.push_back(name + ": " + why);
  }
}

std::vector<TaughtType> teachRandomTypes(uint32_t seed, const TypeDraw& draw,
                                         const TeachSetup& setup,
                                         std::vector<std::string>& errors) {
  std::vector<TaughtType> types;
  for (int i = 0; i < draw.count; ++i) {
    // Each type has its own generator, so raising the count leaves earlier types unchanged. No
    // draw here depends on `setup`, so two calls with the same seed and different setups describe
    // the same wheels under the same names.
    std::mt19937 gen(seed + 104729u * static_cast<uint32_t>(i));
    // Both lists must be non-empty, as their sizes are divisors. Type 10 of the defaults gets
    // 1024x768 (10 % 3 = 1) and 3 spokes (10 % 10 = 0).
    const cv::Size size = draw.imageSizes[i % draw.imageSizes.size()];
    const int spokes = draw.spokeCounts[i % draw.spokeCounts.size()];
    // Shapes and looks cycle at co-prime periods (7 and 3) so each pairs with each.
    const auto shape = static_cast<synth::SpokeShape>(i % synth::kSpokeShapeCount);
    const auto look = static_cast<synth::ValveCapLook>(i % synth::kValveCapLookCount);
    const synth::Station station = synth::randomVariedStation(gen, size);
    const synth::WheelType type = synth::randomWheelType(gen, spokes, size, shape, look);
    const cv::Point centre = randomTeachCentre(gen, type, size);
    char name[96];
    // The index comes first, so names stay distinct even if snprintf cuts the end off.
    std::snprintf(name, sizeof name, "type-%02d-%dspokes-%s-%s", i, spokes,
                  synth::spokeShapeName(shape), synth::valveCapLookName(look));
    teachInto(type, station, centre, name, i, gen(), setup, types, errors);
  }
  return types;
}

View renderView(const TaughtType& type, int typeIndex, std::mt19937& gen) {
  View v;
  v.typeIndex = typeIndex;
  // Each draw sits in a statement of its own, because C++ does not fix the order in which
  // arguments are evaluated.
  v.station = synth::redrawExposure(gen, type.station);
  const cv::Point2d centre = synth::randomCentre(gen, type.type, type.station.imageSize, false);
  v.wheelCase = synth::placeWheel(type.type, v.station, centre, synth::uniform(gen, 0.0, 360.0));
  v.truth = synth::wheelTruth(v.wheelCase);
  v.image = synth::renderWheel(v.station, v.wheelCase.wheel, gen());
  return v;
}

synth::WheelType scaledType(const synth::WheelType& type, double scale) {
  synth::WheelType t = type;
  const auto scaled = [scale](cv::Point p) {
    // lround rounds halves away from zero, so opposite offsets stay symmetric: at 1.05, 33 becomes
    // 35 and -33 becomes -35. Scale from the original type, since repeated scaling adds up the
    // rounding.
    return cv::Point(static_cast<int>(std::lround(p.x * scale)),
                     static_cast<int>(std::lround(p.y * scale)));
  };
  t.tyreRadius *= scale;
  t.spokeHalfWidth *= scale;
  t.valveRadius *= scale;
  t.valveOffset = scaled(t.valveOffset);
  t.spokeRoiOffset = scaled(t.spokeRoiOffset);
  return t;
}

View renderView(const TaughtType& type, int typeIndex, std::mt19937& gen,
                const synth::LineConditions& conditions) {
  View v;
  v.typeIndex = typeIndex;
  // Exposure, centre and rotation are drawn in the same order as in the plain renderView, so equal
  // generator states give the same base pose.
  v.station = synth::redrawExposure(gen, type.station);
  const cv::Point2d centre = synth::randomCentre(gen, type.type, type.station.imageSize, false);
  v.wheelCase = synth::placeWheel(type.type, v.station, centre, synth::uniform(gen, 0.0, 360.0));
  v.wheelCase.wheel.backdropPhase = synth::uniform(gen, 0.0, 1000.0);
  const synth::LineLook look = synth::drawLineConditions(gen, conditions, v.station, v.wheelCase);
  // Taken after drawLineConditions has been given the case, so the truth describes the wheel
  // rendered below.
  v.truth = synth::wheelTruth(v.wheelCase);
  v.image = synth::renderWheel(v.station, v.wheelCase.wheel, gen(), look);
  return v;
}

cv::Point2d offsetPoint(std::mt19937& gen, cv::Point2d p, double maxOffsetPx) {
  // The square root makes the density even over the area. With a limit of 3 px, a draw of 0.25
  // gives 1.5 px: a quarter of the points fall within half the radius, which holds a quarter of
  // the disc.
  const double r = maxOffsetPx * std::sqrt(synth::uniform01(gen));
  const double a = synth::uniform(gen, 0.0, 2.0 * CV_PI);
  return {p.x + r * std::cos(a), p.y + r * std::sin(a)};
}

double angleDifferenceDeg(double a, double b) {
  // fmod keeps the sign of its first argument, so negative results are lifted by 360. For 10 and
  // 350: -160, then 200, then 20. For 359.8 and 0.3: 539.5, then 179.5, then -0.5.
  const double d = std::fmod(a - b + 180.0, 360.0);
  return (d < 0.0 ? d + 360.0 : d) - 180.0;
}

void forEachJob(size_t count, const std::function<void(size_t)>& work) {
  std::atomic<size_t> next{0};
  // hardware_concurrency may return 0 when the count is unknown; the outer max then still gives
  // one worker.
  const int threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  std::vector<std::thread> pool;
  for (int w = 0; w < threads; ++w) {
    pool.emplace_back([&] {
      // The atomic increment hands each index to one worker, so long jobs do not hold up a fixed
      // share. An exception leaving `work` would end the process.
      for (size_t k = next++; k < count; k = next++) {
        work(k);
      }
    });
  }
  // The workers hold references to `next`, `count` and `work`, so all must be joined before
  // returning.
  for (std::thread& th : pool) {
    th.join();
  }
}

}  // namespace hubvalve::accuracy
