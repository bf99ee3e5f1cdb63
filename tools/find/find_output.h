// One image's find as JSON, the line hubvalve-find prints and find.json holds.
#pragma once

#include <QJsonObject>

#include "find_plugin/model_library_cache.h"
#include "find_plugin/wheel_search.h"
#include "tools/find/find_job.h"

namespace hubvalve {

// A lead as published, in [0, 2]: a best fit whose penalised score trails the
// runner-up's leads by 0, not by a negative amount.
double publishedMargin(double margin);

// "given", "refined" or "found".
const char* centreSourceName(CentreSource source);

// "found" or "not found".
const char* verdictText(bool found);

// image, name, model (null for an unknown wheel), verdict, score, margin,
// valveAngle, valveColumn, valvePoint [x, y], center [x, y], centerSource,
// edgeUsed (when the centre was refined or found), spokePhase; when recognised
// among several models also scores {model: score}
// and runnerUp. Not found: why (a verdict_why text) and detail (the cause with
// its numbers); the valve keys are null (bestFitValveAngle holds the best
// fit's guess) and `bestFit` names the best fit of an unknown wheel. The valve
// keys are left out when no model placed a valve.
QJsonObject findToJson(const FindRequest& request, const ModelLibrary& library,
                       const WheelSearchResult& result);

// The line of an image that could not be searched: image, name, model null,
// verdict "not found", why "image unusable" and the cause under "error".
QJsonObject unsearchedJson(const FindRequest& request, const QString& cause);

}  // namespace hubvalve
