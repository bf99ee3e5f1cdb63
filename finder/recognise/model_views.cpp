#include "finder/recognise/model_views.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "finder/locate/ring_strip.h"
#include "finder/recognise/teach_image_base.h"

namespace hubvalve {
namespace {

// A signature with the ladder it is read on alone, and its fine ring.
struct Look {
  const WheelSignature* signature;
  const RingAppearance* appearance;
  RingLadder ladder;
};

// The best ring score of `look` on `image` about `centre`, and the fine ring there.
std::pair<double, double> scoreOn(const Look& look, const cv::Mat& image, cv::Point2d centre) {
  RingSpectra ring;
  readRingSpectra(image, centre, look.ladder, ring);
  const ScaledMatch m = matchSignatureScaled(
      *look.signature, ringInWheelFrame(ring, look.signature->spokeCount), look.ladder);
  if (!(m.match.score > -1.0)) {
    return {-1.0, -1.0};
  }
  return {m.match.score,
          appearanceScore(*look.appearance, image, centre, m.match.rotationDeg, m.scale)};
}

// Columns [x, x + width) of a turn's strip read about `centre` from radius
// `topRadius` inward, `rows` rows, the turn wrapped; as 8-bit, as the teach
// run's templates are. Empty when the ring leaves the image.
cv::Mat templateFrom(const cv::Mat& image, cv::Point2d centre, double topRadius, int rows, int x,
                     int width, int columns) {
  cv::Mat strip;
  if (rows < 1 || width < 1 || width > columns ||
      !unwrapRing(image, centre, topRadius, rows, 1.0, columns, strip)) {
    return {};
  }
  cv::Mat out(rows, width, CV_8UC1);
  for (int c = 0; c < width; ++c) {
    const int from = ((x + c) % columns + columns) % columns;
    for (int r = 0; r < rows; ++r) {
      out.at<uchar>(r, c) = cv::saturate_cast<uchar>(strip.at<float>(r, from));
    }
  }
  return out;
}

// The model as if taught on the view: the templates cut from the view's strip
// at the taught places turned by `turnColumns`. False when either template's
// ring leaves the view's image.
bool viewModelOf(const TaughtModel& m, const TaughtView& v, int turnColumns, TaughtModel& out) {
  const int columns = std::max(1, m.angleNum);
  out = m;
  out.views.clear();
  out.teachCentre = cv::Point2f(static_cast<float>(v.centre.x), static_cast<float>(v.centre.y));
  out.valveOffset = ((m.valveOffset + turnColumns) % columns + columns) % columns;
  out.spokeColumn =
      std::fmod(m.spokeColumn + static_cast<float>(turnColumns) + static_cast<float>(columns),
                static_cast<float>(columns));
  out.valveTemplateX = static_cast<int>(static_cast<float>(out.valveOffset) - m.valveRadius);
  out.barTemplateX = static_cast<int>(out.spokeColumn - m.spokeRadius);
  const double topRadius = m.stripOuterRadius - m.templateTopRow;
  out.valveTemplate = templateFrom(v.image, v.centre, topRadius, m.valveTemplate.rows,
                                   out.valveTemplateX, m.valveTemplate.cols, columns);
  out.barTemplate = templateFrom(v.image, v.centre, topRadius, m.barTemplate.rows, out.barTemplateX,
                                 m.barTemplate.cols, columns);
  return !out.valveTemplate.empty() && !out.barTemplate.empty();
}

}  // namespace

ModelViews makeModelViews(const TaughtModel& model, const WheelSignature& signature,
                          const RingAppearance& appearance, std::vector<std::string>& warnings) {
  ModelViews out;
  if (model.views.empty() || !signature.valid) {
    return out;
  }
  try {
    const double taughtDeg = model.valveOffset * 360.0 / std::max(1, model.angleNum);
    std::vector<const TaughtView*> used;
    for (const TaughtView& v : model.views) {
      std::string why;
      const cv::Mat base =
          baseImageAbout(atTeachRunWorkingWidth(v.image), model.imageSize, v.centre, why);
      ViewSignature vs;
      vs.name = v.name;
      if (base.empty() ||
          !makeWheelSignature(base, model.imageSize, vs.signature, why, model.barNum)) {
        warnings.push_back(model.name + ": view " + v.name + ": " + why);
        continue;
      }
      vs.appearance = makeRingAppearance(base, model.imageSize, model.barNum);
      // A whole number of columns: the view's templates sit on the strip's own grid.
      const int columns = std::max(1, model.angleNum);
      const int turnColumns = static_cast<int>(
          std::lround(std::fmod(v.valveAngleDeg - taughtDeg + 720.0, 360.0) * columns / 360.0));
      vs.turnDeg = std::fmod(turnColumns * 360.0 / columns, 360.0);
      TaughtModel viewModel;
      if (!viewModelOf(model, v, turnColumns, viewModel)) {
        warnings.push_back(model.name + ": view " + v.name + ": its templates leave the image");
        continue;
      }
      vs.matcher = std::make_shared<const ValveMatcher>(viewModel);
      out.views.push_back(std::move(vs));
      used.push_back(&v);
    }
    if (out.views.empty()) {
      return out;
    }
    // Every look of the type; view k is looks[k + 1].
    std::vector<Look> looks{{&signature, &appearance, scaleSearchLadder({&signature})}};
    for (const ViewSignature& vs : out.views) {
      looks.push_back({&vs.signature, &vs.appearance, scaleSearchLadder({&vs.signature})});
    }
    double lowType = 2.0, lowAppearance = 2.0;
    for (size_t k = 0; k < used.size(); ++k) {
      std::pair<double, double> best{-1.0, -1.0};
      for (size_t j = 0; j < looks.size(); ++j) {
        if (j != k + 1) {
          const auto s = scoreOn(looks[j], used[k]->image, used[k]->centre);
          best = s.first > best.first ? s : best;
        }
      }
      lowType = std::min(lowType, best.first);
      lowAppearance = std::min(lowAppearance, best.second);
    }
    out.spreadTypeScore = lowType;
    out.spreadAppearance = lowAppearance;
  } catch (const std::exception&) {
    warnings.push_back(model.name + ": its views could not be read");
    out = ModelViews();
  }
  return out;
}

}  // namespace hubvalve
