// One image's find as JSON, the line hubvalve-find prints and find.json holds.
#pragma once

#include <QJsonObject>

#include "find_plugin/model_library_cache.h"
#include "find_plugin/wheel_search.h"
#include "tools/find/find_job.h"

namespace hubvalve {

// "given", "refined" or "found".
const char* centreSourceName(CentreSource source);

// image, name, model (null for an unknown wheel), score, margin, valveAngle,
// valveColumn, valvePoint [x, y], center [x, y], centerSource, edgeUsed (when the centre was
// refined or found), spokePhase; when recognised among several models also scores {model: score}
// and runnerUp; for an unknown wheel why. The valve keys are left out when no model placed a valve;
// `bestFit` names the best fit of an unknown wheel.
QJsonObject findToJson(const FindRequest& request, const ModelLibrary& library,
                       const WheelSearchResult& result);

// The line of an image that could not be searched: image, name, model null and
// the cause under "error".
QJsonObject unsearchedJson(const FindRequest& request, const QString& cause);

}  // namespace hubvalve
