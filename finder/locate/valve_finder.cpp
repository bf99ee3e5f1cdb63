#include "finder/locate/valve_finder.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "finder/geometry/point_symmetry.h"
#include "finder/locate/ring_strip.h"
#include "finder/locate/strip_correlation.h"

namespace hubvalve {
namespace {

// Pixels the valve template may sit above or below its taught radius: what is
// left of the centre's error after refinement, and of the teach run's own.
constexpr int kRadialSlackPx = 2;
// The search runs on a strip decimated so the valve template keeps about this
// many samples across; finer only costs time, the cap's centre gives the precision.
constexpr int kCoarseTemplateSide = 6;
// Around the place the spokes give, the valve is looked for this far at least
// (columns of a 3600-column turn): the taught offset's truncation plus the
// spread of the spoke phase.
constexpr int kMinSearchColumns = 40;
// The cap's symmetric centre is looked for at least this far around the
// template's best place, in valve radii.
constexpr double kCapSearchRadii = 0.6;
// The symmetric disc reaches over the cap onto what surrounds it, in valve radii.
constexpr double kCapDiscRadii = 1.0;
// Below this mean correlation of the spokes at their best phase, the spoke
// template is not trusted to place the candidates.
constexpr double kMinSpokeAgreement = 0.5;
// How much better the valve template must score away from every place the
// spokes allow before it overrules them.
constexpr double kSpokeOverrule = 0.15;
// How far a given centre may move when it is refined: a line's hub centre is
// a few pixels off at most.
constexpr double kMaxCentreShiftPx = 8.0;
// The finest step of the scale ladder: below it the radial shifts overlap anyway.
constexpr double kMinScaleStep = 0.004;
// A valve score that stays within kRidgeDrop of its peak for kRidgeAsymmetryDeg
// longer on one side than the other runs along the rim; the cap is looked for
// kRidgeShare of the way toward the run's middle.
constexpr double kRidgeDrop = 0.1;
constexpr double kRidgeAsymmetryDeg = 3.0;
constexpr double kRidgeShare = 0.3;

double wrapColumn(double c, double n) {
  c = std::fmod(c, n);
  return c < 0 ? c + n : c;
}

int wrapIndex(int c, int n) {
  return ((c % n) + n) % n;
}

// Vertex offset of the parabola through (-1, a), (0, b), (1, c), within half a step.
double peakOffset(double a, double b, double c) {
  const double curvature = a - 2 * b + c;
  if (!(curvature < 0)) {
    return 0;
  }
  return std::clamp(0.5 * (a - c) / curvature, -0.5, 0.5);
}

bool onImage(const cv::Mat& gray, cv::Point2d p) {
  return p.x >= 0 && p.y >= 0 && p.x <= gray.cols - 1 && p.y <= gray.rows - 1;
}

std::string pointText(cv::Point2d p) {
  std::ostringstream s;
  s.precision(1);
  s << std::fixed << "(" << p.x << ", " << p.y << ")";
  return s.str();
}

// Linear interpolation of a circular sequence at a fractional index.
double circularAt(const std::vector<float>& v, double at) {
  const int n = static_cast<int>(v.size());
  const double w = wrapColumn(at, n);
  const int i = std::min(static_cast<int>(w), n - 1);
  const double f = w - i;
  return (1 - f) * v[static_cast<size_t>(i)] + f * v[static_cast<size_t>((i + 1) % n)];
}

// The largest divisor of `columns` not above `target` (at least 1), so coarse
// columns fall on whole strip columns all the way round.
int decimationFor(int columns, int target) {
  for (int f = std::max(1, target); f > 1; --f) {
    if (columns % f == 0) {
      return f;
    }
  }
  return 1;
}

// Every f-th row and column of a template, starting at its first; empty for
// anything but an 8-bit one-channel patch (a model not read by the loader).
cv::Mat decimate(const cv::Mat& patch, int f) {
  if (patch.empty() || patch.type() != CV_8UC1 || patch.dims != 2) {
    return cv::Mat();
  }
  cv::Mat out((patch.rows - 1) / f + 1, (patch.cols - 1) / f + 1, patch.type());
  for (int i = 0; i < out.rows; ++i) {
    for (int x = 0; x < out.cols; ++x) {
      out.at<uchar>(i, x) = patch.at<uchar>(i * f, x * f);
    }
  }
  return out;
}

struct Candidate {
  int column = 0;  // coarse column of the valve
  double score = -2.0;
  int spoke = 0;
};

// The best-scoring coarse column within halfWidth of centreColumn (wrapping).
Candidate bestInWindow(const std::vector<float>& scores, int centreColumn, int halfWidth) {
  const int n = static_cast<int>(scores.size());
  Candidate best;
  best.column = wrapIndex(centreColumn, n);
  const int lo = -std::min(halfWidth, n / 2);
  const int hi = std::min(halfWidth, (n - 1) / 2);
  for (int d = lo; d <= hi; ++d) {
    const int c = wrapIndex(centreColumn + d, n);
    if (scores[static_cast<size_t>(c)] > best.score) {
      best.score = scores[static_cast<size_t>(c)];
      best.column = c;
    }
  }
  return best;
}

// The best score further than `exclude` columns from `column`; -1 when nothing is left.
double bestOutside(const std::vector<float>& scores, int column, int exclude) {
  const int n = static_cast<int>(scores.size());
  double best = -1.0;
  for (int d = exclude + 1; d < n - exclude; ++d) {
    best =
        std::max(best, static_cast<double>(scores[static_cast<size_t>(wrapIndex(column + d, n))]));
  }
  return best;
}

}  // namespace

struct ValveMatcher::Prepared {
  TaughtModel model;
  int columns = 3600;          // strip columns of a turn (the model's angleNum)
  int f = 1;                   // decimation: coarse rows are f pixels, coarse columns f columns
  int coarseColumns = 3600;    // columns / f
  int slackRows = 0;           // radial slack in coarse rows
  PreparedTemplate valve;      // decimated valve template
  PreparedTemplate bar;        // decimated spoke template (its column profile is used)
  double period = 0;           // spoke period, columns (fractional)
  double topRadius = 0;        // radius of the templates' first row, pixels
  double valveInTemplate = 0;  // valve centre column minus the valve template's first column
  double spokeInTemplate = 0;  // spoke axis column minus the spoke template's first column
  int searchCoarse = 1;        // half-width of a candidate's window, coarse columns
  int excludeCoarse = 1;       // half-width of one valve's peak, coarse columns
  double capShiftPx = 2;       // how far the cap's centre is looked for around the coarse place
  double scaleStep = 0.02;     // between neighbouring scales of the ladder

  int stripRows() const { return valve.rows() + 2 * slackRows; }
  double stripOuterRadius() const { return topRadius + slackRows * f; }
  // Scales searched within `slack` of `hint` (<= 0: none), the one nearest the hint first.
  std::vector<double> scaleLadder(double hint, double slack) const;
};

std::vector<double> ValveMatcher::Prepared::scaleLadder(double hint, double slack) const {
  double lo = 1.0 - kMaxScaleOff, hi = 1.0 + kMaxScaleOff, mid = 1.0;
  if (hint > 0 && std::isfinite(hint)) {
    mid = std::clamp(hint, lo, hi);
    slack = std::isfinite(slack) ? std::max(0.0, slack) : kHintScaleSlack;
    lo = std::max(lo, mid - slack);
    hi = std::min(hi, mid + slack);
  }
  std::vector<double> out{mid};
  for (int k = 1; k * scaleStep < (hi - lo) + scaleStep; ++k) {
    if (mid - k * scaleStep > lo - 0.5 * scaleStep) {
      out.push_back(std::max(lo, mid - k * scaleStep));
    }
    if (mid + k * scaleStep < hi + 0.5 * scaleStep) {
      out.push_back(std::min(hi, mid + k * scaleStep));
    }
  }
  return out;
}

ValveMatcher::ValveMatcher(const TaughtModel& model) : prepared_(new Prepared) {
  Prepared& p = *prepared_;
  p.model = model;
  p.columns = model.angleNum > 0 ? model.angleNum : 3600;
  const int side = std::min(model.valveTemplate.rows, model.valveTemplate.cols);
  p.f = decimationFor(p.columns, side / kCoarseTemplateSide);
  p.coarseColumns = p.columns / p.f;
  p.slackRows = (kRadialSlackPx + p.f - 1) / p.f;
  p.valve = PreparedTemplate(decimate(model.valveTemplate, p.f));
  p.bar = PreparedTemplate(decimate(model.barTemplate, p.f));
  p.period = static_cast<double>(p.columns) / std::max(1, model.barNum);
  p.topRadius = model.stripOuterRadius - model.templateTopRow;
  // The teach run truncated the valve's column: its centre lies half a column on.
  p.valveInTemplate = model.valveOffset + 0.5 - model.valveTemplateX;
  p.spokeInTemplate = model.spokeColumn - model.barTemplateX;
  // The cap's angular radius in columns bounds how far the valve template has
  // to look around the place the spokes give, and how wide one valve's peak is.
  const double capColumns =
      model.valveDis > 0 ? model.valveRadius / model.valveDis * p.columns / (2 * CV_PI) : 0;
  const int search = std::min(std::max(kMinSearchColumns, static_cast<int>(2 * capColumns)),
                              static_cast<int>(p.period / 2));
  p.searchCoarse = std::max(1, search / p.f);
  p.excludeCoarse =
      std::max(1, std::max(model.valveTemplate.cols, static_cast<int>(2 * capColumns)) / p.f);
  // A coarse cell is f columns by f pixels, and a narrow template's peak may
  // sit anywhere over the cap's middle: the cap's centre is looked for over both.
  const double cellPx = p.f * std::max(1.0, model.valveDis * 2 * CV_PI / p.columns);
  p.capShiftPx = std::clamp(std::max(cellPx + 1.0, kCapSearchRadii * model.valveRadius), 2.0, 16.0);
  // Neighbouring scales put the valve at most the radial slack apart, so
  // their shifts (slackRows coarse rows either way) overlap.
  p.scaleStep = std::max(kMinScaleStep,
                         p.slackRows * p.f / std::max(1.0, static_cast<double>(model.valveDis)));
}

ValveMatcher::~ValveMatcher() = default;
ValveMatcher::ValveMatcher(ValveMatcher&&) noexcept = default;
ValveMatcher& ValveMatcher::operator=(ValveMatcher&&) noexcept = default;

const TaughtModel& ValveMatcher::model() const {
  return prepared_->model;
}

bool ValveMatcher::find(const cv::Mat& gray, const FindOptions& options, ValveFind& found,
                        std::string& why) const {
  if (!imageFits(gray, why)) {
    return false;
  }
  cv::Point2d centre;
  CentreSource source = CentreSource::kGiven;
  double edgeUsed = -1.0;
  if (options.centre) {
    centre = *options.centre;
    if (!onImage(gray, centre)) {
      why = "centre " + pointText(centre) + " lies off the image";
      return false;
    }
    // A given centre the tyre's edge does not refine may still be near the one
    // the whole image gives; failing both, it stays the line's best guess.
    if (options.refineCentre) {
      std::optional<WheelCircle> circle =
          refineWheelCentre(gray, centre, options.background, -1.0, kMaxCentreShiftPx);
      if (!circle) {
        circle = findWheelCentre(gray, options.background, -1.0);
        if (circle && cv::norm(circle->centre - centre) > kMaxCentreShiftPx) {
          circle.reset();
        }
      }
      // A guess kept where only the rim or the tyre disagreed stays given.
      if (circle && circle->centreFrom != CentreCircle::kGiven) {
        centre = circle->centre;
        source = CentreSource::kRefined;
        edgeUsed = circle->edgeUsed;
      }
    }
  } else {
    const std::optional<WheelCircle> circle = findWheelCentre(gray, options.background, -1.0);
    if (!circle) {
      why = "no wheel found in the image";
      return false;
    }
    centre = circle->centre;
    source = CentreSource::kFound;
    edgeUsed = circle->edgeUsed;
  }
  // The tyre circle's radius is no size hint (on a floor as bright as the
  // tyre it is the rim's edge); the caller's ring may be.
  const double hint = options.scaleHint ? options.scaleHint(gray, centre) : 0.0;
  if (!locate(gray, centre, source, found, why, hint)) {
    return false;
  }
  found.centreEdgeUsed = edgeUsed;
  return true;
}

bool ValveMatcher::imageFits(const cv::Mat& gray, std::string& why) const {
  const TaughtModel& m = prepared_->model;
  if (gray.empty() || gray.dims != 2 || gray.type() != CV_8UC1) {
    why = "image is not 8-bit single-channel";
    return false;
  }
  if (gray.size() != m.imageSize) {
    why = "image is " + std::to_string(gray.cols) + "x" + std::to_string(gray.rows) + ", model " +
          m.name + " was taught on " + std::to_string(m.imageSize.width) + "x" +
          std::to_string(m.imageSize.height);
    return false;
  }
  return true;
}

bool ValveMatcher::locate(const cv::Mat& gray, cv::Point2d centre, CentreSource source,
                          ValveFind& found, std::string& why, double scaleHint,
                          double hintSlack) const {
  const Prepared& p = *prepared_;
  const TaughtModel& m = p.model;
  if (!imageFits(gray, why)) {
    return false;
  }
  if (!onImage(gray, centre)) {
    why = "centre " + pointText(centre) + " lies off the image";
    return false;
  }
  if (p.valve.empty() || p.valve.flat()) {
    why = "model " + m.name + " has no usable valve template (8-bit, with contrast)";
    return false;
  }
  const int nc = p.coarseColumns;
  // Valve template at every coarse column, radial shift and scale, indexed by
  // the valve's coarse column; the best per column, with its radius and scale.
  // The strip of the first scale (the hint's) also gives the spoke phase.
  const int lead = static_cast<int>(std::lround(p.valveInTemplate / p.f));
  std::vector<float> valveScore(static_cast<size_t>(nc), -1.f);
  std::vector<float> valveRadius(static_cast<size_t>(nc), static_cast<float>(m.valveDis));
  std::vector<float> scores(static_cast<size_t>(nc));
  cv::Mat spokeStrip, strip;
  const std::vector<double> ladder = p.scaleLadder(scaleHint, hintSlack);
  for (const double s : ladder) {
    const float prior = static_cast<float>(kScalePrior * std::abs(s - ladder.front()));
    if (!unwrapRing(gray, centre, p.stripOuterRadius() * s, p.stripRows(), p.f * s, p.coarseColumns,
                    strip)) {
      continue;
    }
    for (int shift = -p.slackRows; shift <= p.slackRows; ++shift) {
      // A shift outward moves the template up the strip (row 0 is outermost).
      correlateAlongStrip(strip, p.slackRows - shift, p.valve, -lead, nc, scores.data(), true);
      for (size_t c = 0; c < scores.size(); ++c) {
        if (scores[c] - prior > valveScore[c]) {
          valveScore[c] = scores[c] - prior;
          valveRadius[c] = static_cast<float>((m.valveDis + shift * p.f) * s);
        }
      }
    }
    if (spokeStrip.empty()) {
      spokeStrip = strip.clone();
    }
  }
  if (spokeStrip.empty()) {
    why = "the valve's ring about " + pointText(centre) + " leaves the image";
    return false;
  }
  // Spoke phase: the spoke template's angular profile, folded over one period.
  cv::Mat profile(1, nc, CV_32FC1, cv::Scalar(0));
  const int barRows = std::min(p.bar.rows(), p.valve.rows());
  for (int i = 0; i < barRows; ++i) {
    profile += spokeStrip.row(p.slackRows + i) / static_cast<float>(barRows);
  }
  std::vector<float> spokeScore(static_cast<size_t>(nc));
  correlateProfile(profile, p.bar.columnProfile(), spokeScore.data(), p.bar.profileStdDev());
  const double periodCoarse = p.period / p.f;
  const int phases = std::max(1, static_cast<int>(std::ceil(periodCoarse)));
  std::vector<double> folded(static_cast<size_t>(phases), 0.0);
  for (int i = 0; i < phases; ++i) {
    for (int k = 0; k < m.barNum; ++k) {
      folded[static_cast<size_t>(i)] += circularAt(spokeScore, i + k * periodCoarse);
    }
  }
  const int bestPhase =
      static_cast<int>(std::max_element(folded.begin(), folded.end()) - folded.begin());
  const auto foldedAt = [&](int i) { return folded[static_cast<size_t>(wrapIndex(i, phases))]; };
  const double phase =
      bestPhase + peakOffset(foldedAt(bestPhase - 1), foldedAt(bestPhase), foldedAt(bestPhase + 1));
  // Mean correlation of the spokes at that phase: low when the spoke template
  // holds no pattern of its own (a circle drawn between the arms of a twin spoke).
  const double spokeAgreement = folded[static_cast<size_t>(bestPhase)] / m.barNum;
  const bool trustSpokes = !p.bar.flat() && spokeAgreement >= kMinSpokeAgreement;
  const double spokeAxis = wrapColumn(phase * p.f + p.spokeInTemplate, p.columns);

  // One candidate a period; the valve template's best score near each decides.
  const int window = trustSpokes ? p.searchCoarse : static_cast<int>(std::ceil(periodCoarse / 2));
  std::vector<Candidate> candidates;
  for (int k = 0; k < m.barNum; ++k) {
    const double expected = (spokeAxis + m.withinOffset + k * p.period) / p.f;
    Candidate c = bestInWindow(valveScore, static_cast<int>(std::lround(expected)), window);
    c.spoke = k;
    candidates.push_back(c);
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  Candidate chosen = candidates.front();
  double secondScore = candidates.size() > 1 ? candidates[1].score : -1.0;
  // A valve far clearer anywhere else than at every place the spokes allow:
  // the spoke template misled (its circle on no spoke pattern), the valve decides.
  const Candidate anywhere = bestInWindow(valveScore, 0, nc / 2);
  const bool overruled = anywhere.score > chosen.score + kSpokeOverrule;
  if (overruled) {
    chosen = anywhere;
    chosen.spoke = static_cast<int>(std::floor(
        wrapColumn(anywhere.column * p.f - m.withinOffset - spokeAxis, p.columns) / p.period));
  }
  if (overruled || m.barNum == 1) {
    secondScore = bestOutside(valveScore, chosen.column, p.excludeCoarse);
  }

  const auto scoreAt = [&](int c) {
    return static_cast<double>(valveScore[static_cast<size_t>(wrapIndex(c, nc))]);
  };
  const int bc = chosen.column;
  const double coarseColumn =
      (bc + peakOffset(scoreAt(bc - 1), scoreAt(bc), scoreAt(bc + 1))) * p.f;
  const double coarseRadius = valveRadius[static_cast<size_t>(bc)];
  // The point of the valve's ring at a strip column.
  const auto ringPoint = [&](double column) {
    const double angle = column / p.columns * 2 * CV_PI;
    return cv::Point2d(centre.x + coarseRadius * std::cos(angle),
                       centre.y - coarseRadius * std::sin(angle));
  };
  const cv::Point2d coarsePoint = ringPoint(coarseColumn);

  // The template places the valve to a coarse cell; its cap's own centre does far better.
  cv::Point2d valvePoint = coarsePoint;
  cv::Point2d capCentre;
  double scale = coarseRadius / std::max(1e-6, static_cast<double>(m.valveDis));
  const double coarseScale = scale;
  const auto capNear = [&](cv::Point2d start) {
    return refineSymmetricCentre(gray, start, kCapDiscRadii * m.valveRadius * coarseScale,
                                 std::min(16.0, p.capShiftPx * coarseScale), capCentre);
  };
  found.capCentred = false;
  if (capNear(coarsePoint)) {
    valvePoint = capCentre;
    found.capCentred = true;
    // The cap's distance measures the size far finer than the ladder's step;
    // a cap pulled further than a step off the template's radius is not trusted for it.
    const double measured =
        cv::norm(capCentre - centre) / std::max(1e-6, static_cast<double>(m.valveDis));
    if (std::abs(measured - coarseScale) <= 2 * p.scaleStep) {
      scale = measured;
    }
  } else {
    // No cap about the template's best cell. Where the score runs on along
    // the rim to one side, that cell is the ridge's end, and the cap lies
    // toward its middle: look for it there once more.
    int run[2] = {0, 0};
    for (int side = 0; side < 2; ++side) {
      for (int d = 1; d < nc / 4; ++d) {
        if (scoreAt(side == 0 ? bc - d : bc + d) < chosen.score - kRidgeDrop) {
          break;
        }
        run[side] = d;
      }
    }
    const double asymmetry = (run[1] - run[0]) * p.f;  // strip columns, toward increasing angle
    if (std::abs(asymmetry) >= kRidgeAsymmetryDeg / 360.0 * p.columns &&
        capNear(ringPoint(coarseColumn + kRidgeShare * asymmetry / 2.0))) {
      valvePoint = capCentre;
      found.capCentred = true;
    }
  }
  found.centre = centre;
  placeValve(found, valvePoint, p.columns);
  found.spokePhaseDeg =
      wrapColumn(spokeAxis + chosen.spoke * p.period, p.columns) * 360.0 / p.columns;
  found.score = chosen.score;
  found.margin = chosen.score - secondScore;
  found.centreSource = source;
  found.scale = scale;
  // Per strip column, linear between the coarse columns.
  found.scoreByColumn.resize(static_cast<size_t>(p.columns));
  for (int c = 0; c < p.columns; ++c) {
    found.scoreByColumn[static_cast<size_t>(c)] =
        static_cast<float>(circularAt(valveScore, static_cast<double>(c) / p.f));
  }
  return true;
}

void placeValve(ValveFind& find, cv::Point2d point, int columns) {
  double angle = std::atan2(find.centre.y - point.y, point.x - find.centre.x) * 180.0 / CV_PI;
  angle = angle < 0 ? angle + 360.0 : angle;
  find.valveAngleDeg = angle >= 360.0 ? 0.0 : angle;
  find.valveColumn = find.valveAngleDeg / 360.0 * columns;
  find.valvePoint = point;
}

bool findValve(const cv::Mat& gray, const TaughtModel& model, const FindOptions& options,
               ValveFind& found, std::string& why) {
  return ValveMatcher(model).find(gray, options, found, why);
}

}  // namespace hubvalve
