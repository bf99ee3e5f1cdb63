// The POV-Ray station sets: wheels modelled in 3-D on a roller conveyor and on
// a belt, rendered by a physical renderer under perspective cameras, the
// lights fixed while the wheel turns and moves (tests/data/povray/README.md).
// A development set and a held-out set (other seed, other pairings of spoke
// design, finish, valve and station); nothing in the finder is set on the
// held-out one. Per set, 20 types are taught through the plug-in from their
// teach views (true circles, and apart from those the suggested ones), each
// model self-tested and saved with its verdict as the teach window saves it,
// and 4 stay untaught; the suite prints, development beside held out:
// - the valve with the model named, the hub's centre given (exact and 3 px off, as a
//   line passes it) and found;
// - recognition among the 20 with no centre, and the untaught types rejected;
// - another type's model named, the centre found or the hub's given: must not be found;
// - the valve with models taught from the suggested circles, named;
// - the suggestion's centre, spoke count and first valve candidate;
// - the centre found, and the hub's own centre refined;
// - refusals by reason, and every wrong answer with exit 0 on a line of its own.
// Wrong answers with exit 0 must stay at 0; the rates are held to floors at
// what the finder measured (docs/accuracy.md), to be raised as it improves.
//
// By default the first kDefaultViews turned views of each type are searched;
// HUBVALVE_POVRAY_VIEWS=5 searches all five (the table in docs/accuracy.md).
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "find_plugin/wheel_search.h"
#include "finder/geometry/wheel_centre.h"
#include "finder/teach/model_self_test.h"
#include "finder/teach/teach_suggestion.h"
#include "tests/accuracy/quiet_application.h"
#include "tests/accuracy/taught_types.h"

namespace hubvalve::accuracy {
namespace {

constexpr double kValveToleranceDeg = 0.5;
constexpr double kWrongDeg = 3.0;  // a valve this far off with exit 0 is a wrong answer
constexpr double kCentreTolerancePx = 1.0;
constexpr int kDefaultViews = 2;

// Least shares a set must give: a little under what the finder measured on
// both the default views and all five (docs/accuracy.md), so they catch a
// regression. They are no goal; raise them as the finder improves.
struct Floors {
  double ownTeach;           // own teach view, model named, hub centre given: valve within 0.5 deg
  double namedGiven;         // model named, hub centre given: valve within 0.5 deg
  double namedOffHub;        //   the same with that centre 3 px off
  double namedFound;         // model named, centre found: valve within 0.5 deg
  double amongType;          // among the taught, centre found: type right
  double amongValve;         // among the taught, centre found: valve within 0.5 deg
  double untaughtRejected;   // untaught types among the taught: not found
  double suggestedNamed;     // models from the suggested circles, named: valve within 0.5 deg
  double suggestCentre;      // the suggestion's centre within 1 px of the hub
  double suggestSpokes;      // the suggestion's spoke count
  double suggestValve;       // the suggestion's first valve candidate on the valve
  double suggestValveClose;  //   and within 1.5 px of the cap's top
  double centreWithin;       // the centre found (station background) within 1 px of the hub
  double namedOther;         // another type's model named: not found
  double refineWithin;       // the hub's own centre refined stays within 1 px
  double viewsNamedGiven;    // later views, the models holding the earlier ones: named, hub given
  double viewsAmongType;     //   among the taught, centre found: type right
};
constexpr Floors kDevelopmentFloors{0.55, 0.55, 0.45, 0.45, 0.45, 0.35, 0.85, 0.14, 0.65,
                                    0.95, 0.70, 0.45, 0.65, 0.95, 0.65, 0.55, 0.50};
constexpr Floors kHeldOutFloors{0.75, 0.50, 0.45, 0.38, 0.55, 0.40, 0.85, 0.12, 0.65,
                                0.95, 0.70, 0.32, 0.67, 0.95, 0.61, 0.45, 0.55};

cv::Point2d point(const QJsonValue& v) {
  const QJsonArray a = v.toArray();
  return {a.at(0).toDouble(), a.at(1).toDouble()};
}

synth::Circle circle(const QJsonValue& v) {
  const QJsonArray a = v.toArray();
  return {a.at(0).toDouble(), a.at(1).toDouble(), a.at(2).toDouble()};
}

struct Shot {
  std::string file, type, station;
  int typeIndex = 0;
  int view = 0;  // 0: the teach view
  cv::Mat image;
  cv::Point2d hub, lip, tyre, valve;
  double valveAngleDeg = 0;
  synth::Circle valveRoi, spokeRoi;
};

struct Type {
  std::string name;
  int spokes = 0;
  bool taught = false;
  std::string station;
};

struct PovSet {
  std::string label;
  std::map<std::string, cv::Mat> stations;
  std::vector<Type> types;
  std::vector<Shot> shots;
};

bool loadSet(const std::string& label, const std::string& dir, int views, PovSet& set,
             std::string& why) {
  set.label = label;
  QFile f(QString::fromStdString(dir + "/truth.json"));
  if (!f.open(QIODevice::ReadOnly)) {
    why = "cannot read " + dir + "/truth.json";
    return false;
  }
  const QJsonObject root = QJsonDocument::fromJson(f.readAll()).object();
  const QJsonObject stations = root.value("stations").toObject();
  for (auto it = stations.begin(); it != stations.end(); ++it) {
    const std::string file = dir + "/" + it.value().toString().toStdString();
    set.stations[it.key().toStdString()] = cv::imread(file, cv::IMREAD_GRAYSCALE);
    if (set.stations[it.key().toStdString()].empty()) {
      why = "cannot read " + file;
      return false;
    }
  }
  std::map<std::string, int> typeIndex;
  for (const QJsonValue& v : root.value("types").toArray()) {
    const QJsonObject o = v.toObject();
    Type t{o.value("name").toString().toStdString(), o.value("spokes").toInt(),
           o.value("taught").toBool(), o.value("station").toString().toStdString()};
    typeIndex[t.name] = static_cast<int>(set.types.size());
    set.types.push_back(t);
  }
  for (const QJsonValue& v : root.value("images").toArray()) {
    const QJsonObject o = v.toObject();
    Shot s;
    s.file = o.value("image").toString().toStdString();
    s.type = o.value("type").toString().toStdString();
    s.station = o.value("station").toString().toStdString();
    s.typeIndex = typeIndex.at(s.type);
    const std::string tail = s.file.substr(s.file.rfind('-') + 1);
    s.view = o.value("teach").toBool() ? 0 : std::atoi(tail.c_str() + 4);
    if (s.view > views) {
      continue;
    }
    s.image = cv::imread(dir + "/" + s.file, cv::IMREAD_GRAYSCALE);
    s.hub = point(o.value("hubCentre"));
    s.lip = point(o.value("lipCentre"));
    s.tyre = point(o.value("tyreCentre"));
    s.valve = point(o.value("valvePoint"));
    s.valveAngleDeg = o.value("valveAngleDeg").toDouble();
    s.valveRoi = circle(o.value("valveRoi"));
    s.spokeRoi = circle(o.value("spokeRoi"));
    if (s.image.empty() || !set.stations.count(s.station)) {
      why = "cannot read " + s.file + " or its station";
      return false;
    }
    set.shots.push_back(s);
  }
  if (set.types.empty() || set.shots.empty()) {
    why = dir + ": no types or no images";
    return false;
  }
  return true;
}

double median(std::vector<double> v) {
  if (v.empty()) {
    return 0.0;
  }
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// What one way of asking gave over a set's views.
struct Tally {
  int views = 0;
  int typeRight = 0;                // the right model named (recognition)
  int valveRight = 0;               // found, the right model, the valve within kValveToleranceDeg
  int near = 0;                     // found, the right model, the valve 0.5 to 3 degrees off
  int rejected = 0;                 // not found (what an untaught type should get)
  std::vector<double> angleErrors;  // of the found answers of the right model
  std::map<std::string, int> refusals;  // not found, by reason
  std::vector<std::string> wrong;       // exit 0 with another type or the valve >3 deg off
  double share(int n) const { return views > 0 ? double(n) / views : 0.0; }
};

// The verdict of one search against the truth, added to `tally`.
void judge(const Shot& s, const WheelSearchResult& r, int truthModel, const std::string& mode,
           Tally& tally) {
  ++tally.views;
  tally.typeRight += r.modelIndex >= 0 && r.modelIndex == truthModel;
  if (!r.found) {
    ++tally.rejected;
    ++tally.refusals[r.reason.empty() ? "(no reason)" : r.reason];
    return;
  }
  const double err =
      r.find ? std::abs(angleDifferenceDeg(r.find->valveAngleDeg, s.valveAngleDeg)) : 180.0;
  char line[256];
  if (truthModel < 0 || r.modelIndex != truthModel) {
    std::snprintf(line, sizeof line, "%s: %s named model %d (truth %d; score %.2f, margin %.2f)",
                  mode.c_str(), s.file.c_str(), r.modelIndex, truthModel, r.score, r.margin);
    tally.wrong.push_back(line);
    return;
  }
  tally.angleErrors.push_back(err);
  if (err <= kValveToleranceDeg) {
    ++tally.valveRight;
  } else if (err <= kWrongDeg) {
    ++tally.near;
  } else {
    std::snprintf(line, sizeof line, "%s: %s valve %.1f deg off (score %.2f, margin %.2f)",
                  mode.c_str(), s.file.c_str(), err, r.find->score, r.margin);
    tally.wrong.push_back(line);
  }
}

struct SuggestTally {
  int images = 0, refused = 0, centre = 0, spokes = 0, valve = 0;
  int valveClose = 0;  // the first valve candidate within 1.5 px of the cap's top, as a teach needs
  std::vector<double> hubErr, lipErr, tyreErr;
  std::map<std::string, int> why;
};

// Everything measured on one set.
struct SetReport {
  int taught = 0, untaught = 0;
  std::vector<std::string> teachErrors, suggestedTeachErrors;
  // Per type, the self-test's first reason where it called the model NG.
  std::vector<std::string> selfTestNg, suggestedSelfTestNg;
  std::vector<std::string> libraryWarnings;
  int withoutClassification = 0;  // teaches that kept no classification images
  Tally ownTeach, namedGiven, namedFound, among, untaughtAmong, suggestedNamed;
  // Another taught type's model named (centre found): any found answer is wrong.
  Tally namedOther;
  // The same about the hub's centre given, as a line that names the wrong type passes it.
  Tally namedOtherGiven;
  // The same with the centre a line passes: the hub's, 3 px off in a direction of its own.
  Tally namedOffHub;
  // namedGiven over the types whose teach gave classification images (weightMat).
  Tally namedGivenClassified;
  // The first turned views added to each model as further views of its type
  // (as a person confirms them), the later views searched: without and with them.
  int furtherViews = 0;
  Tally laterGiven, laterFound, laterAmong;
  Tally laterGivenViews, laterFoundViews, laterAmongViews, laterOtherGivenViews;
  SuggestTally suggest;
  std::vector<double> centreErr;  // found centre (station background) against the hub
  int centreWithin = 0, centreImages = 0;
  std::vector<double> refineMove;  // refining the hub's own centre: how far it moves (99: refused)
  double perspectiveShare = 0;     // pooled over the true-circle library's teaches
};

// Teaches every taught type of `set` from its teach view, each model then
// self-tested as the teach tools do. `modelOfType[i]`: the index in the
// returned models of type i's, -1 where its teach failed; `ng[i]`: the
// self-test's reasons where it said NG, empty otherwise.
std::vector<TaughtModel> teachSet(const PovSet& set, bool fromSuggestion, const QString& dir,
                                  int backgroundId, std::vector<std::string>& errors,
                                  std::vector<int>& modelOfType, std::vector<std::string>& ng) {
  TeachSetup setup;
  setup.libraryDir = dir;
  setup.backgroundId = backgroundId;
  setup.fromSuggestion = fromSuggestion;
  const size_t n = set.types.size();
  std::vector<std::optional<TaughtModel>> taught(n);
  std::vector<const Shot*> teachShot(n, nullptr);
  ng.assign(n, std::string());
  // The teach runs one after the other: the plug-in's circle fit draws from rand().
  for (size_t i = 0; i < n; ++i) {
    if (!set.types[i].taught) {
      continue;
    }
    const auto teach = std::find_if(set.shots.begin(), set.shots.end(), [&](const Shot& s) {
      return s.view == 0 && s.typeIndex == int(i);
    });
    if (teach == set.shots.end()) {
      errors.push_back(set.types[i].name + ": no teach view");
      continue;
    }
    TeachCircles circles{teach->hub, teach->valveRoi, teach->spokeRoi, set.types[i].spokes};
    TaughtType t;
    std::string why;
    if (teachImage(teach->image, set.stations.at(teach->station), circles, set.types[i].name,
                   int(i), 2026u + uint32_t(i), setup, t, why)) {
      taught[i] = std::move(t.model);
      teachShot[i] = &*teach;
    } else {
      errors.push_back(set.types[i].name + ": " + why);
    }
  }
  forEachJob(n, [&](size_t i) {
    if (taught[i]) {
      const ModelSelfTest test =
          selfTestModel(*taught[i], teachShot[i]->image, set.stations.at(teachShot[i]->station));
      // As a model saved with its verdict holds it.
      taught[i]->selfTestPassed = test.ok;
      taught[i]->selfTestValveShown = test.valveShown;
      if (!test.ok) {
        ng[i] = test.reasons.empty() ? "NG" : test.reasons.front();
        taught[i]->selfTestNg = ng[i];
      }
      // As result.json keeps it; the teach window keeps none for suggested circles.
      if (!fromSuggestion) {
        taught[i]->teachValvePoint = test.teachValvePoint;
      }
    }
  });
  std::vector<TaughtModel> models;
  modelOfType.assign(n, -1);
  for (size_t i = 0; i < n; ++i) {
    if (taught[i]) {
      modelOfType[i] = static_cast<int>(models.size());
      models.push_back(std::move(*taught[i]));
    }
  }
  return models;
}

// A line's hub centre is good to 3 px: that far off, in a direction drawn from the image's name.
cv::Point2d lineCentreError(const std::string& file) {
  uint32_t h = 2166136261u;
  for (const char c : file) {
    h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
  }
  const double a = (h % 3600u) * (CV_PI / 1800.0);
  return 3.0 * cv::Point2d(std::cos(a), std::sin(a));
}

WheelSearchResult search(const cv::Mat& image, const ModelLibrary& lib, const cv::Mat& background,
                         const std::string& modelName, std::optional<cv::Point2d> centre) {
  WheelSearchOptions o;
  o.modelName = modelName;
  o.centre = centre;
  o.background = background;
  WheelSearchResult r;
  std::string why;
  if (!searchWheel(image, lib, o, r, why)) {
    r = WheelSearchResult();
    r.reason = "search refused: " + why;
  }
  return r;
}

// How many of a type's turned views are added to its model as further views:
// the first two, or one when only two are searched; the rest are searched.
int furtherViewsOf(int views) {
  return std::clamp(views - 1, 0, 2);
}

// `lib`'s models with each type's first `further` turned views added as views
// of the type, at their hub centre and true valve angle.
std::vector<TaughtModel> withFurtherViews(const ModelLibrary& lib, const PovSet& set,
                                          const std::vector<int>& modelOfType, int further) {
  std::vector<TaughtModel> models;
  for (int i = 0; i < lib.size(); ++i) {
    models.push_back(lib.model(i));
  }
  for (const Shot& s : set.shots) {
    const int m = modelOfType[static_cast<size_t>(s.typeIndex)];
    if (m >= 0 && s.view >= 1 && s.view <= further) {
      models[static_cast<size_t>(m)].views.push_back(
          {"view" + std::to_string(s.view), s.image, s.hub, s.valveAngleDeg});
    }
  }
  return models;
}

SetReport measureSet(const PovSet& set, int backgroundId, int views) {
  SetReport rep;
  QTemporaryDir trueDir, suggestedDir;
  std::vector<int> trueModel, suggestedModel;
  const ModelLibrary lib(teachSet(set, false, trueDir.path(), backgroundId, rep.teachErrors,
                                  trueModel, rep.selfTestNg));
  const ModelLibrary fromSuggestion(teachSet(set, true, suggestedDir.path(), backgroundId + 100,
                                             rep.suggestedTeachErrors, suggestedModel,
                                             rep.suggestedSelfTestNg));
  for (const Type& t : set.types) {
    (t.taught ? rep.taught : rep.untaught) += 1;
  }
  rep.furtherViews = furtherViewsOf(views);
  const ModelLibrary viewed(withFurtherViews(lib, set, trueModel, rep.furtherViews));
  rep.perspectiveShare = lib.perspectiveShare(set.shots.front().image.size());
  rep.libraryWarnings = lib.warnings();
  for (int i = 0; i < lib.size(); ++i) {
    // The finder cuts a baseImage of its own from the teach image; weightMat only the teach gives.
    rep.withoutClassification += lib.model(i).weightMat.empty();
  }

  std::mutex lock;
  forEachJob(set.shots.size(), [&](size_t k) {
    const Shot& s = set.shots[k];
    const cv::Mat& bg = set.stations.at(s.station);
    const Type& type = set.types[s.typeIndex];
    // The suggestion and the centre, on every image.
    TeachSuggestion sug;
    std::string why;
    const bool suggested = suggestTeach(s.image, bg, sug, why);
    const std::optional<WheelCircle> centre = findWheelCentre(s.image, bg, 0);
    const std::optional<WheelCircle> refined = refineWheelCentre(s.image, s.hub, bg, 0);
    {
      std::lock_guard<std::mutex> g(lock);
      ++rep.suggest.images;
      rep.suggest.refused += !suggested;
      if (!suggested) {
        ++rep.suggest.why[why.substr(0, why.find(':'))];
      } else {
        rep.suggest.hubErr.push_back(cv::norm(sug.wheel.centre - s.hub));
        rep.suggest.lipErr.push_back(cv::norm(sug.wheel.centre - s.lip));
        rep.suggest.tyreErr.push_back(cv::norm(sug.wheel.centre - s.tyre));
        rep.suggest.centre += cv::norm(sug.wheel.centre - s.hub) <= kCentreTolerancePx;
        rep.suggest.spokes += sug.spokeCount == type.spokes;
        rep.suggest.valve +=
            !sug.valves.empty() &&
            cv::norm(sug.valves[0].circle.centre - s.valve) <= std::max(3.0, s.valveRoi.r);
        rep.suggest.valveClose +=
            !sug.valves.empty() && cv::norm(sug.valves[0].circle.centre - s.valve) <= 1.5;
      }
    }
    {
      std::lock_guard<std::mutex> g(lock);
      ++rep.centreImages;
      rep.refineMove.push_back(refined ? cv::norm(refined->centre - s.hub) : 99.0);
      if (centre) {
        rep.centreErr.push_back(cv::norm(centre->centre - s.hub));
        rep.centreWithin += cv::norm(centre->centre - s.hub) <= kCentreTolerancePx;
      }
    }
    const int truth = trueModel[s.typeIndex];
    if (s.view == 0) {
      if (truth >= 0) {
        const WheelSearchResult own = search(s.image, lib, bg, type.name, s.hub);
        std::lock_guard<std::mutex> g(lock);
        judge(s, own, truth, "own teach view, named, centre given", rep.ownTeach);
      }
      return;
    }
    // A model of another type named: the next taught one, or for an untaught
    // type one picked by its index.
    const int other =
        lib.size() > 1 ? (truth >= 0 ? (truth + 1) % lib.size() : s.typeIndex % lib.size()) : -1;
    if (other >= 0) {
      const WheelSearchResult r = search(s.image, lib, bg, lib.model(other).name, std::nullopt);
      const WheelSearchResult given = search(s.image, lib, bg, lib.model(other).name, s.hub);
      std::lock_guard<std::mutex> g(lock);
      judge(s, r, -1, "another type named", rep.namedOther);
      judge(s, given, -1, "another type named, centre given", rep.namedOtherGiven);
    }
    if (!type.taught) {
      const WheelSearchResult r = search(s.image, lib, bg, "", std::nullopt);
      std::lock_guard<std::mutex> g(lock);
      judge(s, r, -1, "untaught", rep.untaughtAmong);
      return;
    }
    if (truth < 0) {
      return;  // its teach failed: counted in teachErrors
    }
    const WheelSearchResult given = search(s.image, lib, bg, type.name, s.hub);
    const WheelSearchResult offHub =
        search(s.image, lib, bg, type.name, s.hub + lineCentreError(s.file));
    const WheelSearchResult found = search(s.image, lib, bg, type.name, std::nullopt);
    const WheelSearchResult among = search(s.image, lib, bg, "", std::nullopt);
    std::optional<WheelSearchResult> fromSug;
    if (suggestedModel[s.typeIndex] >= 0) {
      fromSug = search(s.image, fromSuggestion, bg, type.name, std::nullopt);
    }
    std::lock_guard<std::mutex> g(lock);
    judge(s, given, truth, "named, centre given", rep.namedGiven);
    judge(s, offHub, truth, "named, centre given 3 px off", rep.namedOffHub);
    if (!lib.model(truth).weightMat.empty()) {
      judge(s, given, truth, "named, centre given", rep.namedGivenClassified);
    }
    judge(s, found, truth, "named, centre found", rep.namedFound);
    if (s.view > rep.furtherViews) {
      judge(s, given, truth, "later view, named, centre given", rep.laterGiven);
      judge(s, found, truth, "later view, named, centre found", rep.laterFound);
      judge(s, among, truth, "later view, among the taught", rep.laterAmong);
    }
    judge(s, among, truth, "among the taught", rep.among);
    if (fromSug) {
      judge(s, *fromSug, suggestedModel[s.typeIndex], "suggested teach, named", rep.suggestedNamed);
    }
  });
  // The later views against the models that hold the earlier ones.
  forEachJob(set.shots.size(), [&](size_t k) {
    const Shot& s = set.shots[k];
    const int truth = trueModel[s.typeIndex];
    if (s.view <= rep.furtherViews || truth < 0 || !set.types[s.typeIndex].taught) {
      return;
    }
    const cv::Mat& bg = set.stations.at(s.station);
    const std::string& name = set.types[s.typeIndex].name;
    const WheelSearchResult given = search(s.image, viewed, bg, name, s.hub);
    const WheelSearchResult found = search(s.image, viewed, bg, name, std::nullopt);
    const WheelSearchResult among = search(s.image, viewed, bg, "", std::nullopt);
    const std::string other = viewed.model((truth + 1) % viewed.size()).name;
    const WheelSearchResult otherGiven = search(s.image, viewed, bg, other, s.hub);
    std::lock_guard<std::mutex> g(lock);
    judge(s, given, truth, "with further views, named, centre given", rep.laterGivenViews);
    judge(s, found, truth, "with further views, named, centre found", rep.laterFoundViews);
    judge(s, among, truth, "with further views, among the taught", rep.laterAmongViews);
    judge(s, otherGiven, -1, "with further views, another type named, centre given",
          rep.laterOtherGivenViews);
  });
  return rep;
}

std::string pct(int n, int of) {
  char b[48];
  std::snprintf(b, sizeof b, "%d/%d (%.0f %%)", n, of, of > 0 ? 100.0 * n / of : 0.0);
  return b;
}

std::string refusalText(const std::map<std::string, int>& m) {
  std::string out;
  for (const auto& [reason, n] : m) {
    out += (out.empty() ? "" : ", ") + reason + " " + std::to_string(n);
  }
  return out.empty() ? "none" : out;
}

std::string medianText(const std::vector<double>& v, const char* unit) {
  if (v.empty()) {
    return "-";
  }
  char b[48];
  std::snprintf(b, sizeof b, "%.2f %s", median(v), unit);
  return b;
}

void printRow(const char* what, const std::string& dev, const std::string& held) {
  std::printf("  %-44s | %-30s | %s\n", what, dev.c_str(), held.c_str());
}

void printTally(const char* what, const Tally& d, const Tally& h, bool recognition) {
  std::printf("%s\n", what);
  if (recognition) {
    printRow("type right", pct(d.typeRight, d.views), pct(h.typeRight, h.views));
  }
  printRow("valve within 0.5 deg", pct(d.valveRight, d.views), pct(h.valveRight, h.views));
  printRow("median error of the found", medianText(d.angleErrors, "deg"),
           medianText(h.angleErrors, "deg"));
  printRow("found 0.5 to 3 deg off", std::to_string(d.near), std::to_string(h.near));
  printRow("wrong with exit 0", std::to_string(d.wrong.size()), std::to_string(h.wrong.size()));
  printRow("refused, by reason", refusalText(d.refusals), refusalText(h.refusals));
}

// Views that must come back not found: how many did, and why.
void printRejections(const char* what, const Tally& d, const Tally& h) {
  std::printf("%s\n", what);
  printRow("not found", pct(d.rejected, d.views), pct(h.rejected, h.views));
  printRow("wrong with exit 0", std::to_string(d.wrong.size()), std::to_string(h.wrong.size()));
  printRow("refused, by reason", refusalText(d.refusals), refusalText(h.refusals));
}

TEST(PovraySets, DevelopmentBesideHeldOut) {
  hubvalve_test::startQuietApplication();
  const char* viewsEnv = std::getenv("HUBVALVE_POVRAY_VIEWS");
  const int views = std::clamp(viewsEnv && *viewsEnv ? std::atoi(viewsEnv) : kDefaultViews, 1, 5);
  // Other renderings (scripts/render-povray.sh SET SEED DIR/SET) may be named instead.
  const char* other = std::getenv("HUBVALVE_POVRAY_DIR");
  const std::string dir = other && *other ? other : HUBVALVE_POVRAY_DIR;
  PovSet dev, held;
  std::string why;
  ASSERT_TRUE(loadSet("development", dir + "/development", views, dev, why)) << why;
  ASSERT_TRUE(loadSet("held-out", dir + "/held-out", views, held, why)) << why;
  const SetReport d = measureSet(dev, 731700, views);
  const SetReport h = measureSet(held, 731900, views);

  std::printf("povray sets, %d turned views a type: development | held out\n", views);
  printRow("types taught, untaught", std::to_string(d.taught) + ", " + std::to_string(d.untaught),
           std::to_string(h.taught) + ", " + std::to_string(h.untaught));
  printRow(
      "teach failed (true circles, suggested)",
      std::to_string(d.teachErrors.size()) + ", " + std::to_string(d.suggestedTeachErrors.size()),
      std::to_string(h.teachErrors.size()) + ", " + std::to_string(h.suggestedTeachErrors.size()));
  printRow("models without classification images", std::to_string(d.withoutClassification),
           std::to_string(h.withoutClassification));
  const auto ngCount = [](const std::vector<std::string>& ng) {
    return std::to_string(
        std::count_if(ng.begin(), ng.end(), [](const std::string& r) { return !r.empty(); }));
  };
  printRow("self-test NG (true circles, suggested)",
           ngCount(d.selfTestNg) + ", " + ngCount(d.suggestedSelfTestNg),
           ngCount(h.selfTestNg) + ", " + ngCount(h.suggestedSelfTestNg));
  char shares[2][32];
  std::snprintf(shares[0], sizeof shares[0], "%.4f", d.perspectiveShare);
  std::snprintf(shares[1], sizeof shares[1], "%.4f", h.perspectiveShare);
  printRow("perspective share of the teaches", shares[0], shares[1]);
  printTally("own teach view, model named, hub centre given:", d.ownTeach, h.ownTeach, false);
  printTally("model named, hub centre given:", d.namedGiven, h.namedGiven, false);
  printTally("  of which the teaches with classification images:", d.namedGivenClassified,
             h.namedGivenClassified, false);
  printTally("model named, hub centre given 3 px off:", d.namedOffHub, h.namedOffHub, false);
  printTally("model named, centre found:", d.namedFound, h.namedFound, false);
  printTally("among the taught types, centre found:", d.among, h.among, true);
  printRejections("untaught types among the taught, centre found:", d.untaughtAmong,
                  h.untaughtAmong);
  printRejections("another type's model named, centre found:", d.namedOther, h.namedOther);
  printRejections("another type's model named, hub centre given:", d.namedOtherGiven,
                  h.namedOtherGiven);
  printTally("models taught from the suggested circles, named, centre found:", d.suggestedNamed,
             h.suggestedNamed, false);
  std::printf(
      "further views: each model holds its type's first %d turned view(s); the later "
      "ones searched:\n",
      d.furtherViews);
  printTally("  teach image alone, named, hub centre given:", d.laterGiven, h.laterGiven, false);
  printTally("  with the further views, named, hub centre given:", d.laterGivenViews,
             h.laterGivenViews, false);
  printTally("  teach image alone, named, centre found:", d.laterFound, h.laterFound, false);
  printTally("  with the further views, named, centre found:", d.laterFoundViews, h.laterFoundViews,
             false);
  printTally("  teach image alone, among the taught, centre found:", d.laterAmong, h.laterAmong,
             true);
  printTally("  with the further views, among the taught, centre found:", d.laterAmongViews,
             h.laterAmongViews, true);
  printRejections("  with the further views, another type's model named, hub centre given:",
                  d.laterOtherGivenViews, h.laterOtherGivenViews);
  std::printf("the suggestion, every image:\n");
  printRow("centre within 1 px of the hub", pct(d.suggest.centre, d.suggest.images),
           pct(h.suggest.centre, h.suggest.images));
  printRow("centre from the hub (median)", medianText(d.suggest.hubErr, "px"),
           medianText(h.suggest.hubErr, "px"));
  printRow("centre from the rim lip's centre (median)", medianText(d.suggest.lipErr, "px"),
           medianText(h.suggest.lipErr, "px"));
  printRow("centre from the tyre's centre (median)", medianText(d.suggest.tyreErr, "px"),
           medianText(h.suggest.tyreErr, "px"));
  printRow("spoke count right", pct(d.suggest.spokes, d.suggest.images),
           pct(h.suggest.spokes, h.suggest.images));
  printRow("first valve candidate on the valve", pct(d.suggest.valve, d.suggest.images),
           pct(h.suggest.valve, h.suggest.images));
  printRow("  within 1.5 px of the cap's top", pct(d.suggest.valveClose, d.suggest.images),
           pct(h.suggest.valveClose, h.suggest.images));
  printRow("no suggestion, by cause", refusalText(d.suggest.why), refusalText(h.suggest.why));
  std::printf("centre found with the station background, every image:\n");
  printRow("median from the hub", medianText(d.centreErr, "px"), medianText(h.centreErr, "px"));
  printRow("within 1 px of the hub", pct(d.centreWithin, d.centreImages),
           pct(h.centreWithin, h.centreImages));
  std::printf("the hub's own centre refined (99 px: refused):\n");
  const auto movedWithin = [](const std::vector<double>& v) {
    return static_cast<int>(
        std::count_if(v.begin(), v.end(), [](double m) { return m <= kCentreTolerancePx; }));
  };
  printRow("moved (median)", medianText(d.refineMove, "px"), medianText(h.refineMove, "px"));
  const auto refused = [](const std::vector<double>& v) {
    return static_cast<int>(std::count(v.begin(), v.end(), 99.0));
  };
  const auto beyond = [](const std::vector<double>& v, double px) {
    return static_cast<int>(
        std::count_if(v.begin(), v.end(), [px](double m) { return m > px && m < 99.0; }));
  };
  printRow("refused", std::to_string(refused(d.refineMove)), std::to_string(refused(h.refineMove)));
  printRow("moved more than 5 px", std::to_string(beyond(d.refineMove, 5.0)),
           std::to_string(beyond(h.refineMove, 5.0)));
  printRow("stays within 1 px", pct(movedWithin(d.refineMove), d.centreImages),
           pct(movedWithin(h.refineMove), h.centreImages));
  for (const SetReport* r : {&d, &h}) {
    const char* label = r == &d ? "development" : "held-out";
    for (const std::string& e : r->teachErrors) {
      std::printf("  %s teach failed: %s\n", label, e.c_str());
    }
    for (const std::string& w : r->libraryWarnings) {
      std::printf("  %s library: %s\n", label, w.c_str());
    }
    for (const std::string& e : r->suggestedTeachErrors) {
      std::printf("  %s suggested teach failed: %s\n", label, e.c_str());
    }
    for (size_t i = 0; i < r->selfTestNg.size(); ++i) {
      if (!r->selfTestNg[i].empty()) {
        std::printf("  %s self-test NG: type %zu: %s\n", label, i, r->selfTestNg[i].c_str());
      }
    }
    for (size_t i = 0; i < r->suggestedSelfTestNg.size(); ++i) {
      if (!r->suggestedSelfTestNg[i].empty()) {
        std::printf("  %s suggested self-test NG: type %zu: %s\n", label, i,
                    r->suggestedSelfTestNg[i].c_str());
      }
    }
    for (const Tally* t : {&r->ownTeach, &r->namedGiven, &r->namedOffHub, &r->namedFound, &r->among,
                           &r->untaughtAmong, &r->namedOther, &r->namedOtherGiven,
                           &r->suggestedNamed, &r->laterGivenViews, &r->laterFoundViews,
                           &r->laterAmongViews, &r->laterOtherGivenViews}) {
      for (const std::string& w : t->wrong) {
        std::printf("  %s WRONG %s\n", label, w.c_str());
      }
    }
  }

  // No answer with exit 0 may name another type or put the valve past 3 degrees.
  for (const SetReport* r : {&d, &h}) {
    for (const Tally* t :
         {&r->ownTeach, &r->namedGiven, &r->namedOffHub, &r->namedFound, &r->among,
          &r->untaughtAmong, &r->namedOther, &r->namedOtherGiven, &r->laterGivenViews,
          &r->laterFoundViews, &r->laterAmongViews, &r->laterOtherGivenViews}) {
      EXPECT_TRUE(t->wrong.empty()) << t->wrong.front();
    }
    // A model taught from a suggestion that took another feature for the valve
    // is called NG by its self-test, saved so and held to a clearer valve: it
    // must not be found either.
    EXPECT_TRUE(r->suggestedNamed.wrong.empty()) << r->suggestedNamed.wrong.front();
  }
  // The rates are held to floors at what the finder measured, by set.
  for (const SetReport* r : {&d, &h}) {
    const Floors& f = r == &d ? kDevelopmentFloors : kHeldOutFloors;
    const char* label = r == &d ? "development" : "held-out";
    EXPECT_GE(r->ownTeach.share(r->ownTeach.valveRight), f.ownTeach) << label;
    EXPECT_GE(r->namedGiven.share(r->namedGiven.valveRight), f.namedGiven) << label;
    EXPECT_GE(r->namedOffHub.share(r->namedOffHub.valveRight), f.namedOffHub) << label;
    EXPECT_GE(r->namedFound.share(r->namedFound.valveRight), f.namedFound) << label;
    EXPECT_GE(r->among.share(r->among.typeRight), f.amongType) << label;
    EXPECT_GE(r->among.share(r->among.valveRight), f.amongValve) << label;
    EXPECT_GE(r->untaughtAmong.share(r->untaughtAmong.rejected), f.untaughtRejected) << label;
    EXPECT_GE(r->suggestedNamed.share(r->suggestedNamed.valveRight), f.suggestedNamed) << label;
    const SuggestTally& g = r->suggest;
    const double images = std::max(1, g.images);
    EXPECT_GE(g.centre / images, f.suggestCentre) << label;
    EXPECT_GE(g.spokes / images, f.suggestSpokes) << label;
    EXPECT_GE(g.valveClose / images, f.suggestValveClose) << label;
    EXPECT_GE(g.valve / images, f.suggestValve) << label;
    EXPECT_GE(r->centreWithin / double(std::max(1, r->centreImages)), f.centreWithin) << label;
    EXPECT_GE(r->namedOther.share(r->namedOther.rejected), f.namedOther) << label;
    EXPECT_GE(r->namedOtherGiven.share(r->namedOtherGiven.rejected), f.namedOther) << label;
    const auto within = std::count_if(r->refineMove.begin(), r->refineMove.end(),
                                      [](double m) { return m <= kCentreTolerancePx; });
    EXPECT_GE(within / double(std::max(1, r->centreImages)), f.refineWithin) << label;
    EXPECT_GE(r->laterGivenViews.share(r->laterGivenViews.valveRight), f.viewsNamedGiven) << label;
    EXPECT_GE(r->laterAmongViews.share(r->laterAmongViews.typeRight), f.viewsAmongType) << label;
    EXPECT_GE(r->laterOtherGivenViews.share(r->laterOtherGivenViews.rejected), f.namedOther)
        << label;
  }
}

// A model cut out of its teach image (the station's background step kept
// nothing on these sets), named about the hub's centre: a matte face whose
// ring the fixed lights change is found on its valve while its ring shows the
// model's eight spokes; a dark face whose ring shows no spoke count is left to
// the type check.
TEST(PovraySets, ANamedCutOutModelStandsOnItsSpokeCount) {
  hubvalve_test::startQuietApplication();
  PovSet dev;
  std::string why;
  ASSERT_TRUE(
      loadSet("development", std::string(HUBVALVE_POVRAY_DIR) + "/development", 4, dev, why))
      << why;
  const std::string matte = "type-08-8spokes-split-matte-snapin-grey";
  const std::string dark = "type-05-10spokes-pocketed-dark-metalnut-grey";
  for (Type& t : dev.types) {
    t.taught = t.name == matte || t.name == dark;
  }
  QTemporaryDir dir;
  std::vector<std::string> errors, ng;
  std::vector<int> modelOfType;
  const ModelLibrary lib(teachSet(dev, false, dir.path(), 731700, errors, modelOfType, ng));
  ASSERT_TRUE(errors.empty()) << errors.front();
  ASSERT_EQ(lib.size(), 2);
  for (const Shot& s : dev.shots) {
    if (s.view != 1 || !dev.types[static_cast<size_t>(s.typeIndex)].taught) {
      continue;
    }
    SCOPED_TRACE(s.file);
    const int m = modelOfType[static_cast<size_t>(s.typeIndex)];
    const WheelSearchResult r =
        search(s.image, lib, dev.stations.at(s.station), lib.model(m).name, s.hub);
    ASSERT_TRUE(lib.model(m).weightMat.empty());
    EXPECT_FALSE(r.typeCheck.agrees);
    if (s.type == matte) {
      EXPECT_EQ(r.spokesSeen, 8);
      ASSERT_TRUE(r.found) << r.why;
      EXPECT_LT(std::abs(angleDifferenceDeg(r.find->valveAngleDeg, s.valveAngleDeg)), 0.5);
    } else {
      EXPECT_NE(r.spokesSeen, 10);
      EXPECT_FALSE(r.found);
      EXPECT_EQ(r.reason, verdict_why::kNotTaughtType);
      EXPECT_NE(r.why.find("ring score"), std::string::npos) << r.why;
    }
  }
  // Its fourth view's valve score runs along the rim past the cap: no cap
  // about the template's best cell, the cap found toward the run's middle
  // (without that look, 3.1 deg off with exit 0).
  const auto fourth = std::find_if(dev.shots.begin(), dev.shots.end(),
                                   [&](const Shot& s) { return s.type == matte && s.view == 4; });
  ASSERT_NE(fourth, dev.shots.end());
  const int m = modelOfType[static_cast<size_t>(fourth->typeIndex)];
  const WheelSearchResult r =
      search(fourth->image, lib, dev.stations.at(fourth->station), lib.model(m).name, fourth->hub);
  ASSERT_TRUE(r.find);
  EXPECT_TRUE(r.find->capCentred);
  if (r.found) {
    EXPECT_LT(std::abs(angleDifferenceDeg(r.find->valveAngleDeg, fourth->valveAngleDeg)), 1.0);
  }
}

}  // namespace
}  // namespace hubvalve::accuracy
