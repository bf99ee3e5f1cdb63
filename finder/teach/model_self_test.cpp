#include "finder/teach/model_self_test.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>
#include <random>

#include "finder/geometry/wheel_centre.h"
#include "finder/locate/band_tiles.h"
#include "finder/locate/ring_strip.h"
#include "finder/locate/strip_correlation.h"
#include "finder/locate/valve_finder.h"
#include "finder/recognise/floors_store.h"
#include "finder/recognise/verdict_floors.h"
#include "finder/recognise/wheel_recogniser.h"

namespace hubvalve {
namespace {

// The valve template's spread against the image's noise: an empty circle
// (rim, hub, the inside of a wide spoke) holds noise only. Set on the
// development looks: good caps reach twice the noise at the least, empty
// circles 1.2 times at the most. (A spread against the rest of the ring
// says less: a ring across the rim's edge has as much spread everywhere.)
constexpr double kMinValveContrastInNoise = 1.5;
// A spoke count is seen when its harmonics hold, above the share chance gives
// them, this share of the best count's excess (and this much of the ring's
// power at least); the harmonics below kFirstSpokeHarmonic are the light's.
constexpr double kSpokeShareOfBest = 0.8;
constexpr double kMinSpokeShare = 0.5;
constexpr size_t kFirstSpokeHarmonic = 3;
// Spoke counts looked for in the strip.
constexpr int kMaxSpokesSeen = 40;
// Off the wheel (beyond its tyre, or without one this many valve distances from the centre) a right
// station background matches the image; more than this share of differing
// pixels says it is another station's, and a share is only judged on so many pixels.
constexpr double kOffWheelTyreRadii = 1.05;
constexpr double kOffWheelValveDistances = 1.8;
constexpr double kMaxBackgroundMismatch = 0.2;
constexpr int kMinOffWheelPixels = 2000;
// The gains the copies cycle through; the shifts are fractions of a pixel plus a few.
constexpr std::array<double, 5> kGains{0.8, 1.2, 0.9, 1.1, 1.0};

double wrapDeg(double d) {
  d = std::fmod(d + 180.0, 360.0);
  return (d < 0 ? d + 360.0 : d) - 180.0;
}

double circularAt(const std::vector<float>& v, double at) {
  const int n = static_cast<int>(v.size());
  double w = std::fmod(at, n);
  w = w < 0 ? w + n : w;
  const int i = std::min(static_cast<int>(w), n - 1);
  const double f = w - i;
  return (1 - f) * v[static_cast<size_t>(i)] + f * v[static_cast<size_t>((i + 1) % n)];
}

// Sensor noise of an 8-bit image, grey levels: the median absolute difference
// of horizontal neighbours on every fourth row (edges are too few to move a median).
double noiseSigmaOf(const cv::Mat& gray) {
  std::array<int64_t, 256> histogram{};
  int64_t count = 0;
  for (int y = 0; y < gray.rows; y += 4) {
    const uchar* row = gray.ptr<uchar>(y);
    for (int x = 1; x < gray.cols; ++x) {
      ++histogram[static_cast<size_t>(std::abs(row[x] - row[x - 1]))];
      ++count;
    }
  }
  int64_t seen = 0;
  int median = 0;
  for (; median < 255; ++median) {
    seen += histogram[static_cast<size_t>(median)];
    if (2 * seen >= count) {
      break;
    }
  }
  // A half-grey median still means some noise: the quantisation of a quiet sensor.
  return 1.4826 * std::max(0.5, static_cast<double>(median)) / std::sqrt(2.0);
}

// A copy of `gray` turned by rotationDeg about `centre`, scaled by `scale`
// about it and moved by `shift`, over `tiles` only; relit by `gain` with fresh
// noise of `noiseSigma` from `noise` (unit normals) at random starts, rounded and clipped.
void renderCopy(const cv::Mat& gray, cv::Point2d centre, const SelfTestCase& c,
                const std::vector<cv::Rect>& tiles, const std::vector<float>& noise,
                double noiseSigma, std::mt19937& gen, cv::Mat& out) {
  const double a = c.rotationDeg * CV_PI / 180.0;
  const double ca = std::cos(a) / c.scale;
  const double sa = std::sin(a) / c.scale;
  const cv::Point2d to = centre + c.shiftPx;
  // Copy pixel p' reads the teach image at centre + R(-a) (p' - to) / scale.
  const double ax = centre.x - (ca * to.x - sa * to.y);
  const double ay = centre.y - (sa * to.x + ca * to.y);
  const uint32_t mask = static_cast<uint32_t>(noise.size() - 1);
  const cv::Matx23d map(ca, -sa, ax, sa, ca, ay);
  for (const cv::Rect& r : tiles) {
    cv::Mat tile = out(r);
    warpRect(gray, map, r, cv::BORDER_REPLICATE, 0.0, tile);
    uint32_t at = gen();
    for (int y = 0; y < tile.rows; ++y) {
      uchar* row = tile.ptr<uchar>(y);
      for (int x = 0; x < tile.cols; ++x) {
        const double v = c.gain * row[x] + noiseSigma * noise[at++ & mask];
        row[x] = cv::saturate_cast<uchar>(v);
      }
    }
  }
}

// Where the valve template scores best away from the valve's own peak, and that score.
struct RunnerUp {
  double column = 0;
  double score = -1;
};

RunnerUp bestAwayFrom(const std::vector<float>& scores, double column, int exclude) {
  const int n = static_cast<int>(scores.size());
  const int at = static_cast<int>(std::lround(column));
  RunnerUp best;
  for (int d = exclude + 1; d < n - exclude; ++d) {
    const int c = ((at + d) % n + n) % n;
    if (scores[static_cast<size_t>(c)] > best.score) {
      best.score = scores[static_cast<size_t>(c)];
      best.column = c;
    }
  }
  return best;
}

// The spoke count the teach strip shows. Every row of the plug-in's ring
// (every second one) gives its angular power spectrum; summed, spokes show as
// the harmonics of their count, at any sweep. The count is the largest whose
// harmonics hold nearly as much of the power as the best count's do (a
// divisor of the count holds as much, twice the count half as much for
// narrow spokes). agreement[n - 1] holds that share, less chance's, for n
// spokes; 0: no spoke pattern in the ring (spokes that end before it).
int spokesSeenIn(const cv::Mat& gray, const TaughtModel& m, std::vector<double>& agreement) {
  const int columns = m.angleNum;
  const int rows = (m.stripOuterRadius - m.stripInnerRadius) / 2 + 1;
  cv::Mat strip;
  if (rows < 1 || !unwrapRing(gray, m.teachCentre, m.stripOuterRadius, rows, 2.0, columns, strip)) {
    return 0;
  }
  cv::Mat spectrum;
  cv::dft(strip, spectrum, cv::DFT_ROWS | cv::DFT_COMPLEX_OUTPUT);
  std::vector<double> power(static_cast<size_t>(columns / 2 + 1), 0.0);
  for (int i = 0; i < spectrum.rows; ++i) {
    const cv::Vec2f* row = spectrum.ptr<cv::Vec2f>(i);
    for (size_t k = 1; k < power.size(); ++k) {
      power[k] += double(row[k][0]) * row[k][0] + double(row[k][1]) * row[k][1];
    }
  }
  // The light's slope across the wheel and the wheel's own shading sit in the
  // first harmonics: not spokes, so they count for nothing.
  double total = 0;
  for (size_t k = kFirstSpokeHarmonic; k < power.size(); ++k) {
    total += power[k];
  }
  if (!(total > 0)) {
    return 0;
  }
  // A ring without a spoke pattern still puts about 1/n of its power on the
  // harmonics of any n: what counts is the share above that.
  double best = 0;
  for (int n = 1; n <= kMaxSpokesSeen; ++n) {
    double share = 0;
    for (size_t k = static_cast<size_t>(n); k < power.size(); k += static_cast<size_t>(n)) {
      share += k >= kFirstSpokeHarmonic ? power[k] : 0.0;
    }
    const double chance = 1.0 / n;
    agreement.push_back(n == 1 ? 0.0 : (share / total - chance) / (1.0 - chance));
    best = std::max(best, agreement.back());
  }
  int seen = 0;
  for (int n = 2; n <= kMaxSpokesSeen; ++n) {
    const double a = agreement[static_cast<size_t>(n - 1)];
    if (a >= kSpokeShareOfBest * best && a >= kMinSpokeShare) {
      seen = n;
    }
  }
  return seen;
}

// Share of the pixels off the wheel (beyond offWheelRadius from the teach
// centre) where image and background differ by more than the teach run's
// level (or the noise); negative when too few pixels are off the wheel.
double backgroundMismatch(const cv::Mat& gray, const cv::Mat& background, const TaughtModel& m,
                          double offWheelRadius, double noiseSigma) {
  const double level = std::max<double>(m.backgroundThresh, 4.0 * noiseSigma);
  int64_t off = 0;
  int64_t differ = 0;
  for (int y = 0; y < gray.rows; y += 2) {
    const uchar* a = gray.ptr<uchar>(y);
    const uchar* b = background.ptr<uchar>(y);
    const double dy = y - m.teachCentre.y;
    for (int x = 0; x < gray.cols; x += 2) {
      const double dx = x - m.teachCentre.x;
      if (dx * dx + dy * dy > offWheelRadius * offWheelRadius) {
        ++off;
        differ += std::abs(a[x] - b[x]) > level;
      }
    }
  }
  return off < kMinOffWheelPixels / 4 ? -1.0 : static_cast<double>(differ) / off;
}

// How far out the wheel reaches: its tyre's edge as the image shows it (the
// background left out: it is what is being judged), else a generous multiple
// of the valve's distance.
double offWheelRadiusOf(const cv::Mat& gray, const TaughtModel& m) {
  const std::optional<WheelCircle> wheel =
      refineWheelCentre(gray, cv::Point2d(m.teachCentre), cv::Mat(), -1.0);
  return wheel ? kOffWheelTyreRadii * wheel->tyreRadiusPx
               : kOffWheelValveDistances * std::max(m.valveDis, 1.f);
}

std::string format(const char* pattern, double a, double b = 0, double c = 0) {
  char line[256];
  std::snprintf(line, sizeof line, pattern, a, b, c);
  return line;
}

void addReason(std::vector<std::string>& reasons, const std::string& r) {
  if (std::find(reasons.begin(), reasons.end(), r) == reasons.end()) {
    reasons.push_back(r);
  }
}

// Turns of the whole copies the finder's verdict is tried on: off the spoke
// period's multiples, a third of the turn apart.
constexpr double kVerdictTurnsDeg[] = {127.1, 241.3};

// The finder's verdict on whole copies of the teach image turned about the
// teach centre (the centre given, as a line passes it); a reason for each
// copy it does not find where the turn puts the valve.
// The model as the finder holds it: a library of it alone, with the teach
// image to cut the wheel out of when the teach kept no classification images.
ModelLibrary finderLibraryOf(const TaughtModel& m, const cv::Mat& gray) {
  TaughtModel model = m;
  model.selfTestNg.clear();  // the test judges the teach anew, not under a verdict it gave before
  model.selfTestPassed = false;
  // Its turned copies are 2-D turns: no perspective moves their valve.
  model.teachValvePoint.reset();
  if (model.baseImage.empty() && model.workingTeachImage.empty() && !gray.empty()) {
    model.workingTeachImage = atTeachRunWorkingWidth(gray);
  }
  return ModelLibrary({model});
}

void judgeAsTheFinder(const TaughtModel& m, const ModelLibrary& library, const cv::Mat& gray,
                      const cv::Mat& background, const ValveFind& reference, double maxErrorDeg,
                      ModelSelfTest& out) {
  out.withoutClassification = m.baseImage.empty();
  const cv::Point2d centre(m.teachCentre);
  RecogniseOptions alone;
  alone.onlyModel = 0;
  for (double turn : kVerdictTurnsDeg) {
    const cv::Mat rotation = cv::getRotationMatrix2D(cv::Point2f(m.teachCentre), turn, 1.0);
    cv::Mat copy, copyBackground;
    cv::warpAffine(gray, copy, rotation, gray.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    FindOptions options;
    options.centre = centre;
    if (!background.empty() && background.size() == gray.size()) {
      // The copy turns the station with the wheel, so its background turns
      // too: the unturned one differs from the copy all round the tyre.
      cv::warpAffine(background, copyBackground, rotation, gray.size(), cv::INTER_LINEAR,
                     cv::BORDER_REPLICATE);
      options.background = copyBackground;
    }
    ++out.verdictCopies;
    const Recognition r = library.recognise(copy, options, alone);
    // Where the turn puts the teach image's valve, seen about the centre the
    // finder used: the copy turns the station's perspective with the wheel,
    // so a refinement that takes the given centre to the hub outline's moves
    // it by that outline's offset turned, which no turn on the line does.
    double error = 180;
    if (r.find) {
      std::vector<cv::Point2d> turned;
      cv::transform(std::vector<cv::Point2d>{reference.valvePoint}, turned, rotation);
      const cv::Point2d used = r.find->centre;
      const double expected =
          std::atan2(used.y - turned[0].y, turned[0].x - used.x) * 180.0 / CV_PI;
      error = std::abs(wrapDeg(r.find->valveAngleDeg - expected));
    }
    if (r.found() && error <= std::max(maxErrorDeg, 0.5)) {
      ++out.verdictFound;
    } else {
      addReason(out.reasons, format("the finder does not find the valve on a copy turned by %.0f "
                                    "deg",
                                    turn) +
                                 (r.found() ? format(" (found %.2f deg off)", error)
                                            : ": " + r.reason + " (" + r.why + ")"));
    }
  }
}

void runSelfTest(const TaughtModel& m, const cv::Mat& gray, const cv::Mat& background,
                 const SelfTestOptions& options, ModelSelfTest& out) {
  if (gray.empty() || gray.type() != CV_8UC1 || gray.size() != m.imageSize) {
    out.floors = selfTestFloors(m);
    out.reasons.push_back("the teach image is not 8-bit gray of the model's size");
    return;
  }
  const ModelLibrary library = finderLibraryOf(m, gray);
  // The library's floors of a model with its own baseImage are the ones
  // selfTestFloors draws (drawn once for both); the others keep theirs.
  if (m.baseImage.empty()) {
    out.floors = selfTestFloors(m);
  } else {
    const ModelFloors floors = library.floors(0);
    out.floors.minScore = floors.valveScore;
    out.floors.minMargin = floors.valveMargin;
  }
  const ValveMatcher matcher(m);
  const cv::Point2d centre(m.teachCentre);
  ValveFind reference;
  std::string why;
  if (!matcher.locate(gray, centre, CentreSource::kGiven, reference, why)) {
    out.reasons.push_back("the model cannot locate its valve on the teach image: " + why);
    return;
  }
  out.referenceAngleDeg = reference.valveAngleDeg;
  out.teachValvePoint = reference.valvePoint;
  if (cv::norm(reference.valvePoint - cv::Point2d(m.valveCentre)) > m.valveRadius) {
    addReason(out.reasons,
              format("on the teach image the model finds its valve %.1f px from the valve circle",
                     cv::norm(reference.valvePoint - cv::Point2d(m.valveCentre))));
  }

  const double sigma = noiseSigmaOf(gray);
  cv::Scalar templateMean;
  cv::Scalar templateSpread;
  cv::meanStdDev(m.valveTemplate, templateMean, templateSpread);
  out.valveContrastInNoise = templateSpread[0] / sigma;
  const bool standsOut = out.valveContrastInNoise >= kMinValveContrastInNoise;

  // The copies.
  std::mt19937 gen(options.seed);
  std::vector<float> noise(1u << 16);
  for (size_t i = 0; i < noise.size(); i += 2) {
    // Box-Muller from the generator's own bits: the same noise with every standard library.
    const double u = (gen() + 1.0) / 4294967297.0;
    const double v = gen() / 4294967296.0;
    noise[i] = static_cast<float>(std::sqrt(-2 * std::log(u)) * std::cos(2 * CV_PI * v));
    noise[i + 1] = static_cast<float>(std::sqrt(-2 * std::log(u)) * std::sin(2 * CV_PI * v));
  }
  const auto shift = [&gen] { return 6.0 * (gen() / 4294967296.0) - 3.0; };
  const double period = static_cast<double>(m.angleNum) / std::max(1, m.barNum);
  const double capColumns = m.valveRadius / std::max(1.f, m.valveDis) * m.angleNum / (2 * CV_PI);
  const int exclude = std::max(m.valveTemplate.cols, static_cast<int>(2 * capColumns));
  const double window = std::min(std::max(40.0, 2 * capColumns), period / 2);
  const double band = 3.0 * m.valveRadius + 24.0;
  std::vector<SelfTestCase> cases;
  const int rotations = std::max(1, options.rotations);
  for (int i = 0; i < rotations; ++i) {
    SelfTestCase c;
    // Evenly round the turn, off the spoke period's multiples so no copy is the teach pose.
    c.rotationDeg = std::fmod(360.0 * i / rotations + 7.3, 360.0);
    c.shiftPx.x = shift();
    c.shiftPx.y = shift();
    c.gain = kGains[static_cast<size_t>(i) % kGains.size()];
    cases.push_back(c);
  }
  // The scaled copies at one more turn, between two of the others.
  const double scaledTurnDeg = cases[std::min<size_t>(3, cases.size() - 1)].rotationDeg + 11.0;
  for (double s : {1.0 - options.scalePercent / 100.0, 1.0 + options.scalePercent / 100.0}) {
    SelfTestCase c;
    c.rotationDeg = scaledTurnDeg;
    c.scale = s;
    c.gain = 1.0;
    c.decides = options.scaledCopiesDecide;
    cases.push_back(c);
  }

  cv::Mat copy(gray.size(), CV_8UC1, cv::Scalar(0));
  int worstSpokesAway = 0;
  double worstSpokeMargin = 2;
  bool anyDecided = false;
  out.worstScore = out.worstMargin = out.worstDistinctness = out.worstFinderMargin = 2;
  bool scaledSeen = false;
  out.worstScaledMargin = 2;
  for (SelfTestCase& c : cases) {
    const cv::Point2d to = centre + c.shiftPx;
    if (!ringOnImage(gray.size(), to, c.scale * (m.valveDis + band), 1, 1.0)) {
      c.shiftPx =
          cv::Point2d(c.shiftPx.x - std::trunc(c.shiftPx.x), c.shiftPx.y - std::trunc(c.shiftPx.y));
    }
    const cv::Point2d at = centre + c.shiftPx;
    const std::vector<cv::Rect> tiles =
        tilesOfBand(gray.size(), at, c.scale * m.valveDis - band, c.scale * m.valveDis + band);
    renderCopy(gray, centre, c, tiles, noise, sigma, gen, copy);
    ValveFind found;
    c.located = matcher.locate(copy, at, CentreSource::kGiven, found, c.why);
    if (c.located) {
      c.errorDeg = wrapDeg(found.valveAngleDeg - (reference.valveAngleDeg + c.rotationDeg));
      c.score = found.score;
      c.finderMargin = found.margin;
      c.margin = found.margin;
      const RunnerUp other = bestAwayFrom(found.scoreByColumn, found.valveColumn, exclude);
      c.distinctness = found.score - other.score;
      if (m.barNum > 1) {
        // The best other place the spokes allow, k spokes away, outside the
        // valve's own peak: where the finder's windows reach over it (spokes it
        // does not trust) its margin says less than this one.
        int closest = 0;
        double runnerUp = -1;
        for (int k = 1; k < m.barNum; ++k) {
          for (double d = -window; d <= window; d += 1.0) {
            const double offset = std::fmod(k * period + d + 2.0 * m.angleNum, m.angleNum);
            if (std::min(offset, m.angleNum - offset) <= exclude) {
              continue;
            }
            const double score =
                circularAt(found.scoreByColumn, found.valveColumn + k * period + d);
            if (score > runnerUp) {
              runnerUp = score;
              closest = std::min(k, m.barNum - k);
            }
          }
        }
        c.margin = found.score - runnerUp;
        if (c.decides && c.margin < worstSpokeMargin) {
          worstSpokeMargin = c.margin;
          worstSpokesAway = closest;
        }
      }
    }
    if (c.scale != 1.0) {
      scaledSeen = true;
      out.worstScaledErrorDeg =
          std::max(out.worstScaledErrorDeg, c.located ? std::abs(c.errorDeg) : 180.0);
      out.worstScaledMargin = std::min(out.worstScaledMargin, c.located ? c.margin : -2.0);
    }
    if (!c.decides) {
      continue;
    }
    if (!c.located) {
      addReason(out.reasons, "the model cannot locate its valve on a turned copy: " + c.why);
      continue;
    }
    anyDecided = true;
    out.worstErrorDeg = std::max(out.worstErrorDeg, std::abs(c.errorDeg));
    out.worstScore = std::min(out.worstScore, c.score);
    out.worstMargin = std::min(out.worstMargin, c.margin);
    out.worstFinderMargin = std::min(out.worstFinderMargin, c.finderMargin);
    out.worstDistinctness = std::min(out.worstDistinctness, c.distinctness);
  }
  if (!anyDecided) {
    out.worstScore = out.worstMargin = out.worstDistinctness = out.worstFinderMargin = 0;
  }
  if (!scaledSeen) {
    out.worstScaledMargin = 0;
  }
  out.cases = std::move(cases);

  // The reasons, the most telling first.
  const bool marginLow = anyDecided && out.worstMargin < out.floors.minMargin;
  if (!standsOut) {
    addReason(out.reasons, "the valve circle holds nothing that stands out from the rim");
  }
  if (marginLow && worstSpokesAway > 0) {
    addReason(out.reasons, kNgValveRepeats + std::to_string(worstSpokesAway) +
                               (worstSpokesAway == 1 ? " spoke away" : " spokes away"));
  } else if (marginLow) {
    addReason(out.reasons,
              format("margin %.3f below the floor %.3f", out.worstMargin, out.floors.minMargin));
  }
  judgeAsTheFinder(m, library, gray, background, reference, options.maxErrorDeg, out);
  out.spokesSeen = spokesSeenIn(gray, m, out.spokeAgreement);
  // A ring the spokes do not reach (or a disc wheel) shows no count to hold barNum to.
  if (out.spokesSeen > 0 && out.spokesSeen != m.barNum) {
    addReason(out.reasons, "barNum " + std::to_string(m.barNum) + " but " +
                               std::to_string(out.spokesSeen) + " spokes seen");
  }
  const bool imprecise = anyDecided && out.worstErrorDeg > options.maxErrorDeg;
  if (imprecise) {
    addReason(out.reasons, format("on turned copies the valve is off by up to %.2f deg (at most "
                                  "%.2f allowed)",
                                  out.worstErrorDeg, options.maxErrorDeg));
  }
  if (anyDecided && out.worstScore < out.floors.minScore) {
    addReason(out.reasons,
              format("valve score %.2f below the floor %.2f", out.worstScore, out.floors.minScore));
  }
  if (!background.empty()) {
    if (background.type() != CV_8UC1 || background.size() != gray.size()) {
      addReason(out.reasons, "the background is not 8-bit gray of the image's size");
    } else {
      const double share =
          backgroundMismatch(gray, background, m, offWheelRadiusOf(gray, m), sigma);
      out.backgroundMismatch = share;
      if (share > kMaxBackgroundMismatch) {
        addReason(out.reasons,
                  format("the background differs from the image off the wheel on %.0f %% of it",
                         100.0 * share));
      }
    }
  }
  // No reason but the precision's; the finder's verdict gives one for every copy it misses.
  out.valveShown = anyDecided && out.worstErrorDeg <= kShownErrorDeg &&
                   out.reasons.size() == (imprecise ? 1u : 0u) && out.verdictCopies > 0;
}

}  // namespace

// The finder's verdict floors, derived from the model itself.
SelfTestFloors selfTestFloors(const TaughtModel& model) {
  // Stored beside a model read from its folder: the finder's first wheel of it derives none.
  const ModelFloors floors = storedFloorsOf(model);
  SelfTestFloors f;
  f.minScore = floors.valveScore;
  f.minMargin = floors.valveMargin;
  return f;
}

ModelSelfTest selfTestModel(const TaughtModel& model, const cv::Mat& teachImage,
                            const cv::Mat& background, const SelfTestOptions& options) {
  const auto begin = std::chrono::steady_clock::now();
  ModelSelfTest out;
  try {
    runSelfTest(model, teachImage, background, options, out);
  } catch (const std::exception& e) {
    out.reasons.push_back(std::string("the self-test failed: ") + e.what());
    out.valveShown = false;
  } catch (...) {
    out.reasons.push_back("the self-test failed");
    out.valveShown = false;
  }
  out.ok = out.reasons.empty();
  out.elapsedMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
  return out;
}

const char* const kWithoutClassificationCost =
    "no classification images (baseImage, weightMat): the finder cuts the wheel out of the "
    "teach image itself, the station round the tyre left in; teach with the station's "
    "background for a sharper type check";

std::string selfTestSummary(const ModelSelfTest& t) {
  std::string s = t.ok ? "self-test OK" : "self-test NG";
  s += format(": worst valve error %.3f deg, worst margin %.3f (floor %.3f)", t.worstErrorDeg,
              t.worstMargin, t.floors.minMargin);
  s += format(", worst score %.2f (floor %.2f), spokes seen %.0f", t.worstScore, t.floors.minScore,
              t.spokesSeen);
  const bool scaledDecide = std::any_of(t.cases.begin(), t.cases.end(), [](const SelfTestCase& c) {
    return c.scale != 1.0 && c.decides;
  });
  s += scaledDecide ? "; scaled copies" : "; scaled copies (reported only)";
  s += format(": error %.3f deg, margin %.3f", t.worstScaledErrorDeg, t.worstScaledMargin);
  s += format("; the finder's verdict found %.0f of %.0f turned copies", t.verdictFound,
              t.verdictCopies);
  if (t.withoutClassification) {
    s += std::string("\n  ") + kWithoutClassificationCost;
  }
  for (const std::string& r : t.reasons) {
    s += "\n  " + r;
  }
  return s;
}

}  // namespace hubvalve
