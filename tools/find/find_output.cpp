#include "tools/find/find_output.h"

#include <QJsonArray>

namespace hubvalve {

const char* centreSourceName(CentreSource source) {
  switch (source) {
    case CentreSource::kGiven:
      return "given";
    case CentreSource::kRefined:
      return "refined";
    case CentreSource::kFound:
      return "found";
  }
  return "given";
}

namespace {

QJsonArray pointJson(const cv::Point2d& p) {
  return QJsonArray{p.x, p.y};
}

QString modelName(const ModelLibrary& library, const CandidateFind& candidate) {
  return QString::fromStdString(library.matchers[candidate.model].model().name);
}

}  // namespace

QJsonObject findToJson(const FindRequest& request, const ModelLibrary& library,
                       const WheelSearchResult& result) {
  QJsonObject line{{QStringLiteral("image"), request.imagePath},
                   {QStringLiteral("name"), findRunName(request)},
                   {QStringLiteral("model"), QJsonValue::Null}};
  const CandidateFind* best = result.best ? &result.candidates[*result.best] : nullptr;
  if (best != nullptr) {
    const ValveFind& find = best->find;
    if (result.model) {
      line.insert(QStringLiteral("model"), modelName(library, *best));
    }
    line.insert(QStringLiteral("score"), find.score);
    line.insert(QStringLiteral("margin"), result.margin);
    line.insert(QStringLiteral("valveAngle"), find.valveAngleDeg);
    line.insert(QStringLiteral("valveColumn"), find.valveColumn);
    line.insert(QStringLiteral("valvePoint"), pointJson(find.valvePoint));
    line.insert(QStringLiteral("spokePhase"), find.spokePhaseDeg);
    line.insert(QStringLiteral("center"), pointJson(find.centre));
    line.insert(QStringLiteral("centerSource"), QLatin1String(centreSourceName(find.centreSource)));
  } else if (request.centre) {
    line.insert(QStringLiteral("center"), QJsonArray{request.centre->x(), request.centre->y()});
    line.insert(QStringLiteral("centerSource"), QStringLiteral("given"));
  }
  if (result.candidates.size() > 1) {
    QJsonObject scores;
    for (const CandidateFind& c : result.candidates) {
      scores.insert(modelName(library, c), c.found ? QJsonValue(c.find.score) : QJsonValue::Null);
    }
    line.insert(QStringLiteral("scores"), scores);
    if (result.runnerUp) {
      line.insert(QStringLiteral("runnerUp"),
                  modelName(library, result.candidates[*result.runnerUp]));
    }
  }
  if (!result.model && best == nullptr && !result.candidates.empty()) {
    line.insert(QStringLiteral("why"), QString::fromStdString(result.candidates.front().why));
  }
  return line;
}

}  // namespace hubvalve
