#include "finder/recognise/verdict_floors.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

#include "finder/locate/band_tiles.h"
#include "finder/locate/valve_finder.h"
#include "finder/recognise/ring_appearance.h"
#include "finder/recognise/wheel_signature.h"
#include "finder/store/taught_model.h"

namespace hubvalve {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kAppearanceTrials = 32;  // rotations, places, centre errors and lighting
constexpr int kScaleTrials = 8;        // the same at scales 0.9 .. 1.1
constexpr double kMaxScaleChange = 0.10;
constexpr double kMaxCentreErrorPx = 1.5;  // what is left of a centre after refinement
constexpr uint64 kSeed = 0x5eed7a11ULL;
// The fine ring's rows span these shares of the wheel's radius
// (finder/recognise/ring_appearance.h).
constexpr double kFineRingInner = 0.40;
constexpr double kFineRingOuter = 0.80;
// Unit normals the sensor noise is drawn from, a row's stretch at a random start.
constexpr int kNormals = 1 << 16;
// Below this sigma (baseImage pixels) the blur is three taps of its variance.
constexpr double kSmallBlurSigma = 0.8;

// How the floors sit between the model's own scores and what is not the model.
// Type: the least self score less its spread to the median, once more (the
// rendering from baseImage is cleaner than a camera, so real wheels of the
// type spread further down), within [kLowestTypeFloor, kHighestTypeFloor].
constexpr double kTypeSpreadFactor = 2.0;
constexpr double kLowestTypeFloor = 0.80;
constexpr double kHighestTypeFloor = 0.90;
// The fine ring score's floor: the least self score less a fixed slack for
// what a camera adds that the model's own wheel cannot show (light on the
// relief turning with the wheel, the teach run's own resampling).
constexpr double kAppearanceSlack = 0.08;
constexpr double kLowestAppearanceFloor = 0.80;
constexpr double kHighestAppearanceFloor = 0.95;
// Valve score: a share of the least self score, within these bounds.
constexpr double kValveScoreShare = 0.75;
constexpr double kLowestValveFloor = 0.15;
constexpr double kHighestValveFloor = 0.8;
// Valve margin: a share of the least self margin, within these bounds.
constexpr double kValveMarginShare = 0.25;
constexpr double kLowestMarginFloor = 0.04;
constexpr double kHighestMarginFloor = 0.12;
// Beside other models: at least this share of the way from the nearest
// cross-score to a perfect fit.
constexpr double kNeighbourShare = 0.4;

struct Trial {
  double rotationDeg = 0;
  double scale = 1;
  cv::Point2d shift;        // of the wheel's centre from the image's middle, pixels
  cv::Point2d centreError;  // of the centre the scores are taken about
  double gain = 1, offset = 0, noiseSigma = 0, blurSigma = 0;
};

struct TrialScore {
  double type = -1;
  double appearance = -1;
  bool valveHit = false;  // the valve finder put the valve where the rendering did
  double valve = -1, margin = -1, otherPlace = -1;
};

Trial drawTrial(int index, cv::RNG& rng) {
  Trial t;
  t.rotationDeg = 360.0 * index / kAppearanceTrials + rng.uniform(0.0, 360.0 / kAppearanceTrials);
  t.shift = {rng.uniform(-0.5, 0.5), rng.uniform(-0.5, 0.5)};
  const double a = rng.uniform(0.0, 2 * kPi),
               r = kMaxCentreErrorPx * std::sqrt(rng.uniform(0.0, 1.0));
  t.centreError = {r * std::cos(a), r * std::sin(a)};
  t.gain = rng.uniform(0.8, 1.2);
  t.offset = rng.uniform(-15.0, 15.0);
  t.noiseSigma = rng.uniform(0.0, 6.0);
  t.blurSigma = rng.uniform(0.0, 1.5);
  return t;
}

// What the scores read about a centre: the ring signature's ladder, the fine
// ring's rows and the valve's strip, as one band of radii in camera pixels
// (with a few pixels over for the readers' footprints and interpolation).
struct ReadBand {
  double inner = 0, outer = 0;
};

// `typeOnly`: the signature's ladder alone (the scaled trials give a type score only).
ReadBand readBandOf(const TaughtModel& m, const RingLadder& ladder,
                    const RingAppearance& appearance, bool typeOnly) {
  constexpr double kOverPx = 4.0;
  const double halfStep = std::sqrt(static_cast<double>(ladder.ratio));
  double inner = ladder.firstRadiusPx / halfStep;
  double outer = ladder.radius(std::max(0, ladder.count - 1)) * halfStep;
  if (typeOnly) {
    return {std::max(0.0, inner - kOverPx), outer + kOverPx};
  }
  // The fine ring's rows (finder/recognise/ring_appearance.h), each cell a baseImage pixel across.
  inner = std::min(inner, kFineRingInner * appearance.wheelRadiusPx - appearance.toCamera);
  outer = std::max(outer, kFineRingOuter * appearance.wheelRadiusPx + appearance.toCamera);
  if (m.valveDis > 0) {
    // The valve strip: the band the self-test renders for it too.
    const double valveBand = 3.0 * m.valveRadius + 24.0;
    inner = std::min(inner, m.valveDis - valveBand);
    outer = std::max(outer, m.valveDis + valveBand);
  }
  return {std::max(0.0, inner - kOverPx), outer + kOverPx};
}

// The model's wheel as a camera would see it under `t`: baseImage (at the
// teach run's working width) scaled back to the camera, turned by
// t.rotationDeg counter-clockwise on screen about `centre`; rendered over the
// tiles of `band` about `read` only (the rest of `gray` stays as it was).
void renderOwnWheel(const TaughtModel& m, const Trial& t, cv::Point2d centre, cv::Point2d read,
                    const ReadBand& band, const std::vector<float>& normals, uint64 noiseSeed,
                    cv::Mat& gray) {
  const double k = static_cast<double>(m.imageSize.width) / kTeachRunWorkingWidth * t.scale;
  const double bx = 0.5 * m.baseImage.cols - 0.25, by = 0.5 * m.baseImage.rows - 0.25;
  const double c = std::cos(t.rotationDeg * kPi / 180.0), s = std::sin(t.rotationDeg * kPi / 180.0);
  // Camera pixel p maps to baseImage point b + R(-rotation) (p - centre) / k.
  const cv::Matx23d toBase(c / k, -s / k, bx - (c * centre.x - s * centre.y) / k,  //
                           s / k, c / k, by - (s * centre.x + c * centre.y) / k);
  // Blur, gain and offset on the wheel before it is scaled up to the camera:
  // the same blur in camera pixels (blurSigma / k baseImage pixels) at a
  // thirtieth of the cost at 5 MP; gain and offset pass through the bilinear
  // warp unchanged (the offset as the border's value).
  cv::Mat blurred;
  const double sigma = t.blurSigma / k;
  if (t.blurSigma <= 0.05) {
    blurred = m.baseImage;
  } else if (sigma < kSmallBlurSigma) {
    // A sampled Gaussian this narrow is hardly a blur: three taps with its variance.
    const float a = static_cast<float>(0.5 * sigma * sigma);
    const cv::Mat kernel = (cv::Mat_<float>(1, 3) << a, 1.0f - 2.0f * a, a);
    cv::sepFilter2D(m.baseImage, blurred, CV_32F, kernel, kernel);
  } else {
    cv::GaussianBlur(m.baseImage, blurred, cv::Size(), sigma);
  }
  // A fresh image (`blurred` may be the model's own baseImage), in grey levels
  // already: the warp of 8-bit grey is several times as fast as of floats, and
  // a rounding before it moves a pixel by half a level, against noise of up to six.
  cv::Mat lit;
  blurred.convertTo(lit, CV_8UC1, t.gain, t.offset);
  const std::vector<cv::Rect> tiles = tileRunsOfBand(m.imageSize, read, band.inner, band.outer);
  cv::Mat warped, camera;
  cv::RNG rng(noiseSeed);
  const float noiseSigma = static_cast<float>(t.noiseSigma);
  for (const cv::Rect& r : tiles) {
    warpRect(lit, toBase, r, cv::BORDER_CONSTANT, cv::saturate_cast<uchar>(t.offset), warped);
    cv::Mat tile = gray(r);
    if (noiseSigma <= 0) {
      warped.copyTo(tile);
      continue;
    }
    warped.convertTo(camera, CV_32FC1);
    {
      // Sensor noise: a stretch of the table from a fresh start each row.
      for (int y = 0; y < camera.rows; ++y) {
        const float* n = normals.data() + rng.uniform(0, kNormals - camera.cols + 1);
        float* row = camera.ptr<float>(y);
        for (int x = 0; x < camera.cols; ++x) {
          row[x] += noiseSigma * n[x];
        }
      }
    }
    camera.convertTo(tile, CV_8UC1);
  }
}

double wrapHalf(double deg, double period) {
  const double w = std::fmod(deg + 0.5 * period, period);
  return (w < 0 ? w + period : w) - 0.5 * period;
}

TrialScore scoreTrial(const TaughtModel& m, const WheelSignature& signature,
                      const RingAppearance& appearance, const RingLadder& ladder,
                      const ValveMatcher& matcher, const ReadBand& band,
                      const std::vector<float>& normals, const Trial& t, uint64 noiseSeed,
                      bool allScores, cv::Mat& gray) {
  TrialScore out;
  // The image's middle: the whole wheel in view wherever it was taught.
  const cv::Point2d centre =
      cv::Point2d(0.5 * (m.imageSize.width - 1), 0.5 * (m.imageSize.height - 1)) + t.shift;
  const cv::Point2d read = centre + t.centreError;
  renderOwnWheel(m, t, centre, read, band, normals, noiseSeed, gray);
  RingSpectra ring;
  readRingSpectra(gray, read, ladder, ring);
  const SignatureMatch match =
      matchSignature(signature, ringInWheelFrame(ring, signature.spokeCount), ladder);
  out.type = match.score;
  if (!allScores) {
    return out;
  }
  out.appearance = appearanceScore(appearance, gray, read, match.rotationDeg);
  ValveFind f;
  std::string why;
  if (!matcher.locate(gray, read, CentreSource::kGiven, f, why)) {
    return out;
  }
  const double taughtDeg = m.valveOffset * 360.0 / std::max(1, m.angleNum) + t.rotationDeg;
  out.valveHit = std::abs(wrapHalf(f.valveAngleDeg - taughtDeg, 360.0)) <= 3.0;
  out.valve = f.score;
  out.margin = f.margin;
  out.otherPlace = f.score - f.margin;
  return out;
}

double median(std::vector<double> v) {
  if (v.empty()) {
    return -1;
  }
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

ModelFloors derive(const TaughtModel& m) {
  ModelFloors floors;
  WheelSignature signature;
  std::string why;
  if (m.imageSize.width <= 0 || m.imageSize.height <= 0 ||
      !makeWheelSignature(m.baseImage, m.imageSize, signature, why, m.barNum)) {
    return floors;
  }
  const RingLadder ladder = ladderFor({&signature});
  const RingAppearance appearance = makeRingAppearance(m.baseImage, m.imageSize, m.barNum);
  const ValveMatcher matcher(m);
  const int total = kAppearanceTrials + kScaleTrials;
  std::vector<Trial> trials(static_cast<size_t>(total));
  cv::RNG rng(kSeed);
  for (int i = 0; i < total; ++i) {
    trials[i] = drawTrial(i % kAppearanceTrials, rng);
    if (i >= kAppearanceTrials) {
      const double step = 2.0 * kMaxScaleChange / (kScaleTrials - 1);
      trials[i].scale = 1.0 - kMaxScaleChange + step * (i - kAppearanceTrials);
    }
  }
  std::vector<TrialScore> scores(static_cast<size_t>(total));
  const ReadBand band = readBandOf(m, ladder, appearance, false);
  const ReadBand typeBand = readBandOf(m, ladder, appearance, true);
  std::vector<float> normals(kNormals);
  cv::RNG draw(kSeed);
  draw.fill(normals, cv::RNG::NORMAL, 0.0, 1.0);
  // On the calling thread: this runs inside a host's inspection run, beside the
  // host's own threads, and OpenCV's pool there is shared with every other run.
  // One camera image, rendered anew over the band each trial.
  cv::Mat gray(m.imageSize, CV_8UC1, cv::Scalar(0));
  for (int i = 0; i < total; ++i) {
    scores[i] = scoreTrial(m, signature, appearance, ladder, matcher,
                           i < kAppearanceTrials ? band : typeBand, normals, trials[i],
                           kSeed + 7919u * i, i < kAppearanceTrials, gray);
  }
  std::vector<double> type, fine, valve, margin;
  double otherHigh = -1, scaledLow = 1;
  for (int i = 0; i < total; ++i) {
    const TrialScore& s = scores[i];
    if (i >= kAppearanceTrials) {
      scaledLow = std::min(scaledLow, s.type);
      continue;
    }
    type.push_back(s.type);
    fine.push_back(s.appearance);
    if (s.valveHit) {
      valve.push_back(s.valve);
      margin.push_back(s.margin);
    }
    otherHigh = std::max(otherHigh, s.otherPlace);
  }
  floors.derived = true;
  floors.trials = total;
  floors.selfTypeLow = *std::min_element(type.begin(), type.end());
  floors.selfTypeMedian = median(type);
  floors.scaledTypeLow = scaledLow;
  floors.selfAppearanceLow = *std::min_element(fine.begin(), fine.end());
  floors.selfAppearanceMedian = median(fine);
  floors.appearance = std::clamp(floors.selfAppearanceLow - kAppearanceSlack,
                                 kLowestAppearanceFloor, kHighestAppearanceFloor);
  floors.otherPlaceHigh = otherHigh;
  const double spread = floors.selfTypeMedian - floors.selfTypeLow;
  const double typeFloor =
      floors.selfTypeLow - kTypeSpreadFactor * spread - (1.0 - floors.selfTypeMedian);
  floors.typeScore = std::clamp(typeFloor, kLowestTypeFloor, kHighestTypeFloor);
  if (!valve.empty()) {
    floors.selfValveLow = *std::min_element(valve.begin(), valve.end());
    floors.selfMarginLow = *std::min_element(margin.begin(), margin.end());
    floors.valveScore =
        std::clamp(kValveScoreShare * floors.selfValveLow, kLowestValveFloor, kHighestValveFloor);
    floors.valveMargin = std::clamp(kValveMarginShare * floors.selfMarginLow, kLowestMarginFloor,
                                    kHighestMarginFloor);
  }
  return floors;
}

}  // namespace

ModelFloors floorsOf(const TaughtModel& model) {
  try {
    return derive(model);
  } catch (const std::exception&) {
    return ModelFloors();
  }
}

ModelFloors floorsBeside(const ModelFloors& own, double nearestCross) {
  ModelFloors out = own;
  if (!own.derived || !(nearestCross > -1.0)) {
    return out;
  }
  const double beside = nearestCross + kNeighbourShare * (1.0 - nearestCross);
  out.typeScore = std::clamp(std::max(own.typeScore, beside), kLowestTypeFloor, kHighestTypeFloor);
  return out;
}

ModelFloors floorsWithViews(const ModelFloors& floors, double spreadTypeScore,
                            double spreadAppearance, double nearestCross) {
  ModelFloors out = floors;
  if (!floors.derived) {
    return out;
  }
  const double beside =
      nearestCross > -1.0 ? nearestCross + kNeighbourShare * (1.0 - nearestCross) : -1.0;
  // A spread of -1 or below measured nothing: that floor stays the renderings'.
  if (spreadTypeScore > -1.0) {
    out.typeScore = std::min(
        floors.typeScore, std::max({spreadTypeScore - kViewFloorSlack, kLowestViewFloor, beside}));
  }
  if (spreadAppearance > -1.0) {
    out.appearance =
        std::min(floors.appearance, std::max(spreadAppearance - kViewFloorSlack, kLowestViewFloor));
  }
  return out;
}

}  // namespace hubvalve
