// Wheel types taught once and rendered anew, for the suites that judge what is
// found on new images against the rendered truth (valve, centre, recognition,
// teach suggestions).
//
// Teaching is done the way a line does it: the type is rendered at its teach
// pose (rotation 0, whole-pixel centre, so the drawn circles are exact) on its
// station, the station background is stored where the plug-in reads it, the
// plug-in runs in process through the substitute host with the true circles and
// classification on, its outputs are written to a model folder as hubvalve-run
// writes them, and that folder is loaded as the finder loads a model.
//
// Needs a QCoreApplication (the plug-in reads its stored background beside the
// application). Everything is seeded: a seed gives the same types, images and
// models on every run.
#pragma once

#include <QString>
#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "finder/store/taught_model.h"
#include "tools/run/run_job.h"
#include "tools/synth/line_conditions.h"
#include "tools/synth/wheel_synth.h"

namespace hubvalve::accuracy {

// One wheel type on its station, as taught.
struct TaughtType {
  std::string name;  // the model folder's name
  synth::WheelType type;
  synth::Station station;  // at the teach run's exposure
  cv::Mat background;      // the station without a wheel, as stored for the teach run
  synth::WheelCase teachCase;
  synth::WheelTruth teachTruth;
  cv::Mat teachImage;
  TaughtModel model;  // read back from the model folder
};

// Where and how types are taught.
struct TeachSetup {
  QString libraryDir;         // model folders are written here, one per type
  int backgroundId = 730500;  // stored background id of the first type; one id a type
  int backgroundThresh = 15;
  double maxTeachNoise = 3.0;  // teach images are taken at a quiet exposure
  // Teach with the circles and spoke count that suggestTeach proposes for the
  // teach image (with its background) instead of the true ones, as a person
  // who accepts the suggestions does.
  bool fromSuggestion = false;
  // Changes the teach run before it is made (a circle moved, another spoke
  // count, another station's background): how a bad teach is made on purpose.
  std::function<void(TaughtType&, RunRequest&)> alter;
};

// Teaches `type` on `station` with its centre at `centre` (whole pixels) and
// stores the result in `out`. The station's exposure is used as it is, apart
// from noise capped at setup.maxTeachNoise. `index` picks the background id
// (setup.backgroundId + index); the stored background is removed afterwards.
// False with `why` when the plug-in's run fails, the model folder does not
// load or (setup.fromSuggestion) no suggestion is found.
bool teachType(const synth::WheelType& type, const synth::Station& station, cv::Point centre,
               const std::string& name, int index, uint32_t seed, const TeachSetup& setup,
               TaughtType& out, std::string& why);

// teachType, with the taught type appended to `types` or "name: why" to `errors`.
void teachInto(const synth::WheelType& type, const synth::Station& station, cv::Point centre,
               const std::string& name, int index, uint32_t seed, const TeachSetup& setup,
               std::vector<TaughtType>& types, std::vector<std::string>& errors);

// What a teach run is given besides its image: the wheel's centre, the circle
// on the valve cap, the circle on the spoke next to it and the spoke count.
struct TeachCircles {
  cv::Point2d centre;
  synth::Circle valveRoi;
  synth::Circle spokeRoi;
  int spokeCount = 0;
};

// Teaches from an image made elsewhere (another renderer, a camera) with its
// background, as teachType does from a rendered type. Only name, background,
// teachImage, teachTruth (centre and circles), type.spokeCount and model are
// set in `out`.
bool teachImage(const cv::Mat& image, const cv::Mat& background, const TeachCircles& circles,
                const std::string& name, int index, uint32_t seed, const TeachSetup& setup,
                TaughtType& out, std::string& why);

// A whole-pixel centre for a teach image of `type`: anywhere the tyre keeps 5 %
// of the shorter image side from the border (the plug-in's background step
// needs room around the tyre; an engineer frames a reference wheel so).
cv::Point randomTeachCentre(std::mt19937& gen, const synth::WheelType& type, cv::Size imageSize);

// What a suite asks of a set of types.
struct TypeDraw {
  int count = 24;
  std::vector<int> spokeCounts{3, 4, 5, 6, 7, 8, 9, 10, 12, 16};            // cycled
  std::vector<cv::Size> imageSizes{{800, 600}, {1024, 768}, {1280, 1024}};  // cycled
};

// Draws `draw.count` types, each on a station of its own (randomVariedStation),
// cycling spoke shapes, cap looks, spoke counts and image sizes so that every
// combination of neighbours appears, and teaches each one. Types whose teaching
// fails are left out and reported in `errors`.
std::vector<TaughtType> teachRandomTypes(uint32_t seed, const TypeDraw& draw,
                                         const TeachSetup& setup, std::vector<std::string>& errors);

// A new image of a taught type on its own station: a random rotation, a random
// place (fully inside the image, fractional centre) and a new exposure (gain,
// offset, blur, noise: redrawExposure).
struct View {
  int typeIndex = 0;
  synth::Station station;
  synth::WheelCase wheelCase;
  synth::WheelTruth truth;
  cv::Mat image;
};
View renderView(const TaughtType& type, int typeIndex, std::mt19937& gen);
// The same with line conditions drawn on top (drawLineConditions, always taking
// its draws, so rows with other conditions share the same base views) and the
// backdrop behind the windows moved on. The truth follows the conditions.
View renderView(const TaughtType& type, int typeIndex, std::mt19937& gen,
                const synth::LineConditions& conditions);

// `type` made `scale` times as large about its centre: tyre, spokes, valve cap
// and the circles' offsets (rounded to whole pixels, as a type keeps them);
// spoke count, shape, looks and angles kept.
synth::WheelType scaledType(const synth::WheelType& type, double scale);

// A point at most maxOffsetPx from `p`, uniform over the disc: a hub centre as a
// line passes it.
cv::Point2d offsetPoint(std::mt19937& gen, cv::Point2d p, double maxOffsetPx);

// Signed difference a - b of two angles, degrees, in [-180, 180).
double angleDifferenceDeg(double a, double b);

// Runs work(k) once for every k below `count`, spread over up to eight threads;
// returns when all have run. `work` must guard what it shares.
void forEachJob(size_t count, const std::function<void(size_t)>& work);

}  // namespace hubvalve::accuracy
