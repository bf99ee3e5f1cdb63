/*
 * Turns the search result of one image into a JSON object and gives centre sources and verdicts
 * their words. findToJson starts with the request's own facts, adds groups of keys as far as the
 * result's indices and optionals allow, and closes with the verdict; unsearchedJson writes a short
 * fixed form for an image that has no result. An index below 0 stands for no model and is tested
 * before the library is asked for a name. QJsonObject keeps its keys sorted, so the order of the
 * inserts does not show in the output.
 */
#include "tools/find/find_output.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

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
  // Reached when the value matches none of the cases, so the caller still gets a static string and
  // not a null pointer.
  return "given";
}

const char* verdictText(bool found) {
  return found ? "found" : "not found";
}

namespace {

QJsonArray pointJson(const cv::Point2d& p) {
  return QJsonArray{p.x, p.y};
}

QString modelName(const ModelLibrary& library, int index) {
  return QString::fromStdString(library.model(index).name);
}

// The type check's scores against their floors; the fine ring's floor only
// where it was judged (one model alone).
QJsonObject typeCheckJson(const TypeCheck& check) {
  QJsonObject out{{QStringLiteral("score"), check.score},
                  {QStringLiteral("floor"), check.floor},
                  {QStringLiteral("fineScore"), check.appearance},
                  {QStringLiteral("agrees"), check.agrees}};
  // A floor of -2 or less marks the fine ring as not judged: fineFloor is then left out, while
  // fineScore is written either way.
  if (check.appearanceFloor > -2.0) {
    out.insert(QStringLiteral("fineFloor"), check.appearanceFloor);
  }
  if (!check.agrees) {
    out.insert(QStringLiteral("reason"), QString::fromStdString(check.reason));
  }
  return out;
}

}  // namespace

double publishedMargin(double margin) {
  return std::isfinite(margin) ? std::clamp(margin, 0.0, 2.0) : 0.0;
}

QJsonObject findToJson(const FindRequest& request, const ModelLibrary& library,
                       const WheelSearchResult& result) {
  QJsonObject line{{QStringLiteral("image"), request.imagePath},
                   {QStringLiteral("name"), findRunName(request)},
                   {QStringLiteral("model"), result.modelIndex >= 0
                                                 ? QJsonValue(modelName(library, result.modelIndex))
                                                 : QJsonValue(QJsonValue::Null)}};
  if (result.bestIndex >= 0) {
    line.insert(QStringLiteral("score"), result.score);
    line.insert(QStringLiteral("margin"), publishedMargin(result.margin));
    if (result.find || result.recognised) {
      line.insert(QStringLiteral("scale"), result.scale);
    }
    // The model key is null here, so the closest model is named under a key that cannot be taken
    // for an answer.
    if (result.modelIndex < 0) {
      line.insert(QStringLiteral("bestFit"), modelName(library, result.bestIndex));
    }
    if (result.typeCheck.judged) {
      line.insert(QStringLiteral("typeCheck"), typeCheckJson(result.typeCheck));
    }
  }
  // `find` and `found` are separate: a fit can have placed a valve that the verdict withholds, and
  // its centre is still written.
  if (result.find) {
    const ValveFind& find = *result.find;
    if (result.found) {
      line.insert(QStringLiteral("valveAngle"), find.valveAngleDeg);
      line.insert(QStringLiteral("valveColumn"), find.valveColumn);
      line.insert(QStringLiteral("valvePoint"), pointJson(find.valvePoint));
      line.insert(QStringLiteral("spokePhase"), find.spokePhaseDeg);
    } else {
      // A valve not to act on is no valve; the best fit's guess is kept apart.
      for (const char* key : {"valveAngle", "valveColumn", "valvePoint", "spokePhase"}) {
        line.insert(QLatin1String(key), QJsonValue(QJsonValue::Null));
      }
      line.insert(QStringLiteral("bestFitValveAngle"), find.valveAngleDeg);
    }
    line.insert(QStringLiteral("center"), pointJson(find.centre));
    line.insert(QStringLiteral("centerSource"), QLatin1String(centreSourceName(find.centreSource)));
    // A negative value means there is no edge share to report; 0 is a real value and is written.
    if (find.centreEdgeUsed >= 0.0) {
      line.insert(QStringLiteral("edgeUsed"), find.centreEdgeUsed);
    }
  } else if (request.centre) {
    line.insert(QStringLiteral("center"), QJsonArray{request.centre->x(), request.centre->y()});
    line.insert(QStringLiteral("centerSource"), QStringLiteral("given"));
  }
  if (result.recognised) {
    QJsonObject scores;
    for (size_t i = 0; i < result.scores.size(); ++i) {
      // Position i in the scores is the model's index in the library. Names are the keys, so they
      // must differ for each score to keep its entry.
      scores.insert(modelName(library, static_cast<int>(i)), result.scores[i]);
    }
    line.insert(QStringLiteral("scores"), scores);
    QJsonArray bounds;
    for (size_t i = 0; i < result.boundScore.size(); ++i) {
      if (result.boundScore[i]) {
        bounds.append(modelName(library, static_cast<int>(i)));
      }
    }
    if (!bounds.isEmpty()) {
      line.insert(QStringLiteral("boundScores"), bounds);
    }
    if (result.runnerUpIndex >= 0) {
      line.insert(QStringLiteral("runnerUp"), modelName(library, result.runnerUpIndex));
    }
  }
  line.insert(QStringLiteral("verdict"), QLatin1String(verdictText(result.found)));
  // The names cross over: `reason` goes out as "why", and the result's own `why`, the longer
  // cause, as "detail".
  if (!result.found) {
    line.insert(QStringLiteral("why"), QString::fromStdString(result.reason));
    line.insert(QStringLiteral("detail"), QString::fromStdString(result.why));
  }
  return line;
}

QJsonObject unsearchedJson(const FindRequest& request, const QString& cause) {
  return QJsonObject{{QStringLiteral("image"), request.imagePath},
                     {QStringLiteral("name"), findRunName(request)},
                     {QStringLiteral("model"), QJsonValue::Null},
                     {QStringLiteral("verdict"), QLatin1String(verdictText(false))},
                     {QStringLiteral("why"), QLatin1String(verdict_why::kImageUnusable)},
                     {QStringLiteral("error"), cause}};
}

}  // namespace hubvalve
