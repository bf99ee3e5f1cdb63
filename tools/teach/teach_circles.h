// The circles of a teach run as the teach window edits them, how a pointer
// takes hold of them, and the plug-in inputs they make.
#pragma once

#include <QPointF>
#include <QString>

#include <optional>

#include "tools/host/substitute_host.h"
#include "tools/run/run_job.h"

namespace hubvalve {

// What a person sets up for one teach run, in image pixels.
struct TeachCircles {
  QPointF centre;   // hub centre
  RoiCircle valve;  // on the valve cap
  RoiCircle spoke;  // on a spoke next to the valve, at the valve's distance from the centre
  int spokeCount = 5;
};

bool operator==(const TeachCircles& a, const TeachCircles& b);
inline bool operator!=(const TeachCircles& a, const TeachCircles& b) {
  return !(a == b);
}

// The smallest radius a drag leaves a circle with, pixels.
constexpr float kMinCircleRadiusPx = 2.0f;
// The spoke counts the window offers.
constexpr int kMinSpokeCount = 1;
constexpr int kMaxSpokeCount = 36;

// The parts of the circles a pointer can take hold of.
enum class Handle { kNone, kCentre, kValveBody, kValveEdge, kSpokeBody, kSpokeEdge };

// The handle under `point` (image pixels) when a handle reaches `grabPx` image
// pixels around its mark (a fixed screen distance divided by the zoom). The
// centre mark wins over the circles, a circle's edge over its inside, and the
// valve over the spoke where they overlap.
Handle handleAt(const TeachCircles& circles, QPointF point, double grabPx);

// `circles` with `handle` dragged by the pointer from `from` to `to` (image
// pixels): the centre and a circle's inside move by the pointer's shift,
// rounded to whole pixels as a host passes them; an edge sets the radius to
// the pointer's distance from the circle's centre, to 0.1 px and at least
// kMinCircleRadiusPx. kNone returns `circles` unchanged.
TeachCircles dragHandle(const TeachCircles& circles, Handle handle, QPointF from, QPointF to);

// Where the model comes from: the image, its run name, and the stored
// background the plug-in reads (its record id), if there is one.
struct TeachSource {
  QString imagePath;  // absolute
  QString name;       // run name: the model's folder and the image record's name
  std::optional<int> backgroundId;
  int backgroundThresh = 15;
};

// The plug-in inputs of a teach run: centre, one valve and one spoke region of
// one circle each, the spoke count, and classification with the stored
// background on exactly when there is a background (the weight image needs one).
RunRequest teachRunRequest(const TeachSource& source, const TeachCircles& circles);

}  // namespace hubvalve
