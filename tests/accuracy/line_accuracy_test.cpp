// The valve finder (with models taught from the true and from the suggested
// circles), the recogniser and the teach suggestion under what real lines
// vary, one condition at a time and all together, on development looks and on
// held-out ones (look_families.h), at 1.3 MP and 5 MP.
//
// Per resolution, a type of every look family is taught through the plug-in,
// once from its true circles and once from the suggested ones (suggestTeach);
// one more type a split stays untaught. Each row renders the same base views
// (a seed each) with its conditions on top; the valve is searched with the hub
// centre given off by up to 3 px and the station background, and the type is
// recognised among the resolution's library; teach suggestions are judged on
// wheels nobody taught (size +-10 %). Held-out rows and columns are
// reported, never tuned on. The floors below are what the finder got when the
// table was made, so the figures can only improve; nothing here changes the
// other suites' goals, which stay on their own images.
//
// A few images a row by default (CTest label accuracy-lines); the full table:
//   HUBVALVE_LINE_IMAGES=40 build/tests/hubvalve_line_accuracy_test
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "finder/locate/valve_finder.h"
#include "finder/recognise/wheel_recogniser.h"
#include "finder/teach/teach_suggestion.h"
#include "tests/accuracy/look_families.h"
#include "tests/accuracy/quiet_application.h"
#include "tests/accuracy/taught_types.h"

namespace hubvalve::accuracy {
namespace {

constexpr uint32_t kSuiteSeed = 20261221;
constexpr int kDefaultImagesPerRow = 6;
constexpr double kMaxCentreOffsetPx = 3.0;
constexpr double kAngleToleranceDeg = 0.5;
constexpr double kCentreTolerancePx = 1.0;
// Views of one taught type differ in size by the distance of the wheel to the
// camera: a couple of per cent; a wheel found with no model, by a tenth.
constexpr double kScaleSpread = 0.02;
constexpr double kSuggestScaleSpread = 0.10;

struct Resolution {
  const char* name;
  cv::Size size;
};
const Resolution kResolutions[] = {{"1.3 MP", {1280, 1024}}, {"5 MP", {2448, 2048}}};
constexpr int kResolutionCount = 2;

// The taught and untaught types of one resolution.
struct Library {
  QTemporaryDir dir;
  std::vector<TaughtType> taught;
  std::vector<Split> taughtSplit;
  std::vector<TaughtType> untaught;  // type and station only
  std::vector<Split> untaughtSplit;
  std::vector<std::string> errors;
  std::unique_ptr<ModelLibrary> models;
  std::vector<ValveMatcher> matchers;
  // The same types taught from suggestTeach's circles (as a person who accepts
  // them would), beside the true ones; null where the suggestion taught nothing.
  QTemporaryDir suggestedDir;
  std::vector<std::unique_ptr<ValveMatcher>> suggested;
};

constexpr int kSpokeCounts[] = {5, 6, 7, 4, 5, 6, 8, 9};

void teachLibrary(Library& lib, int res) {
  const cv::Size size = kResolutions[res].size;
  TeachSetup setup;
  setup.libraryDir = lib.dir.path();
  setup.backgroundId = 733000 + 100 * res;
  const std::vector<LookFamily>& families = lookFamilies();
  for (size_t i = 0; i < families.size(); ++i) {
    const LookFamily& f = families[i];
    const int spokes = kSpokeCounts[i % 8];
    char name[80];
    std::snprintf(name, sizeof name, "lines-%d-%02zu-%dspokes", res, i, spokes);
    std::string why;
    bool ok = false;
    TaughtType t;
    synth::WheelType type;
    synth::Station station;
    cv::Point centre;
    uint32_t teachSeed = 0;
    // A station where the teach run cannot cut the wheel out gives no baseImage:
    // the line would teach again.
    for (uint32_t attempt = 0; attempt < 4 && !ok; ++attempt) {
      std::mt19937 gen(kSuiteSeed + 104729u * static_cast<uint32_t>(i) + 7u * attempt +
                       15485863u * static_cast<uint32_t>(res));
      station = synth::randomVariedStation(gen, size);
      type = synth::randomStyledWheelType(gen, spokes, size, f.style);
      centre = randomTeachCentre(gen, type, size);
      teachSeed = gen();
      ok = teachType(type, station, centre, name, static_cast<int>(i), teachSeed, setup, t, why) &&
           !t.model.baseImage.empty();
    }
    if (!ok) {
      lib.errors.push_back(std::string(name) + " (" + f.name + "): " + why);
      continue;
    }
    // The same teach image, taught from the suggested circles.
    TeachSetup fromSuggestion = setup;
    fromSuggestion.libraryDir = lib.suggestedDir.path();
    fromSuggestion.fromSuggestion = true;
    TaughtType s;
    std::string sWhy;
    lib.suggested.push_back(teachType(type, station, centre, name, static_cast<int>(i), teachSeed,
                                      fromSuggestion, s, sWhy)
                                ? std::make_unique<ValveMatcher>(s.model)
                                : nullptr);
    lib.taught.push_back(std::move(t));
    lib.taughtSplit.push_back(f.split);
  }
  // One untaught type a split: a family of that split with another spoke count.
  for (Split split : {Split::kDevelopment, Split::kHeldOut}) {
    const LookFamily f = lookFamilies(split).back();
    std::mt19937 gen(kSuiteSeed * 3u + static_cast<uint32_t>(split) + 31u * res);
    TaughtType t;
    t.station = synth::randomVariedStation(gen, size);
    t.type = synth::randomStyledWheelType(gen, 3, size, f.style);
    t.name = std::string("untaught ") + f.name;
    lib.untaught.push_back(std::move(t));
    lib.untaughtSplit.push_back(split);
  }
  std::vector<TaughtModel> models;
  for (const TaughtType& t : lib.taught) {
    models.push_back(t.model);
    lib.matchers.emplace_back(t.model);
  }
  lib.models = std::make_unique<ModelLibrary>(std::move(models));
}

// One cell of the tables: a row's images of one split at one resolution.
struct Cell {
  int images = 0, valveHits = 0, centreHits = 0;
  std::vector<double> angleErrors;  // a refusal counts as 180
  int taught = 0, right = 0, wronglyRejected = 0, wrongType = 0;
  int untaught = 0, untaughtRejected = 0;
  int suggested = 0, suggestCentre = 0, suggestSpokes = 0, suggestValve = 0;
  // Models taught from the suggestion, on the views above: searched, valve, centre.
  int fromSuggestion = 0, fromSuggestionValve = 0, fromSuggestionCentre = 0;
  // The model named: own views found with the valve within 0.5 deg, refused,
  // found with the valve more than 3 deg off; untaught views with their
  // best-fitting model named, found (a wrong answer).
  int namedValve = 0, namedRefused = 0, namedWrong = 0, untaughtNamedFound = 0;
  int namedWronglyRefused = 0;  // refused with the best fit's valve within 3 deg
  double median() const {
    if (angleErrors.empty()) {
      return 0.0;
    }
    std::vector<double> v = angleErrors;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  }
};

// One image's outcome.
struct Outcome {
  int row = 0, split = 0;
  bool taughtView = true;
  bool found = false, valveHit = false, centreHit = false;
  double angleError = 180.0;
  bool suggestedModel = false, suggestedValve = false, suggestedCentre = false;
  int named = -2;  // model index, -1 unknown
  int truthModel = -1;
  // The verdict with a model named (own: the view's; untaught: the best fit).
  bool namedFound = false;
  double namedError = 180.0;
  std::string namedReason;           // verdict_why when refused
  std::string namedWhy;              // its detail, or for a wrong answer what was found
  double namedBestFitError = 180.0;  // the best fit's valve, found or not
};

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char text[200];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  return text;
}

Outcome judge(const Library& lib, const std::vector<TaughtType>& types, int typeIndex,
              bool taughtView, const synth::LineConditions& conditions, uint32_t seed) {
  std::mt19937 gen(seed);
  const TaughtType& t = types[typeIndex];
  const View v = renderView(t, typeIndex, gen, conditions);
  FindOptions options;
  options.centre = offsetPoint(gen, v.truth.centre, kMaxCentreOffsetPx);
  Outcome o;
  o.taughtView = taughtView;
  if (taughtView) {
    o.truthModel = typeIndex;
    FindOptions withBackground = options;
    withBackground.background = t.background;
    ValveFind found;
    std::string why;
    o.found = lib.matchers[typeIndex].find(v.image, withBackground, found, why);
    if (o.found) {
      o.angleError = std::abs(angleDifferenceDeg(found.valveAngleDeg, v.truth.valveAngleDeg));
      o.valveHit = o.angleError <= kAngleToleranceDeg;
      o.centreHit = cv::norm(found.centre - v.truth.centre) <= kCentreTolerancePx;
    }
    if (const ValveMatcher* m = lib.suggested[typeIndex].get()) {
      o.suggestedModel = true;
      ValveFind fromSuggestion;
      if (m->find(v.image, withBackground, fromSuggestion, why)) {
        o.suggestedValve =
            std::abs(angleDifferenceDeg(fromSuggestion.valveAngleDeg, v.truth.valveAngleDeg)) <=
            kAngleToleranceDeg;
        o.suggestedCentre = cv::norm(fromSuggestion.centre - v.truth.centre) <= kCentreTolerancePx;
      }
    }
  }
  const Recognition r = lib.models->recognise(v.image, options);
  o.named = r.modelIndex;
  const int asked = taughtView ? typeIndex : r.bestIndex;
  if (asked >= 0) {
    FindOptions withBackground = options;
    withBackground.background = types[typeIndex].background;
    RecogniseOptions one;
    one.onlyModel = asked;
    const Recognition n = lib.models->recognise(v.image, withBackground, one);
    o.namedFound = n.found();
    o.namedReason = n.reason;
    o.namedWhy = n.why;
    if (n.find) {
      o.namedBestFitError =
          std::abs(angleDifferenceDeg(n.find->valveAngleDeg, v.truth.valveAngleDeg));
    }
    if (n.find && !n.found()) {
      o.namedWhy += format(" (best-fit valve %.1f deg off)", o.namedBestFitError);
    }
    if (n.found()) {
      o.namedError = std::abs(angleDifferenceDeg(n.find->valveAngleDeg, v.truth.valveAngleDeg));
      o.namedWhy =
          format("%s found %.1f deg off: valve %.3f margin %.3f, ring %.3f fine %.3f",
                 lib.models->model(asked).name.c_str(), o.namedError, n.find->score, n.find->margin,
                 n.ranking.front().signatureScore, n.ranking.front().appearance);
    }
  }
  return o;
}

constexpr double kWrongValveDeg = 3.0;  // a found valve further off is a wrong answer
constexpr int kNamedWrongHeld = 1;      // what the table holds that to (see the test)

struct Table {
  std::vector<ConditionRow> rows;
  // [resolution][row][split]
  std::vector<std::vector<std::vector<Cell>>> cells;
  // [resolution][taught type]: views with no condition, valve hits, named right.
  std::vector<std::vector<Cell>> cleanByType;
  // [resolution][split]: own views refused with their model named, by reason.
  std::map<std::string, int> namedRefusals[kResolutionCount][2];
  // Model named: wrong answers, and own views refused as another type.
  std::vector<std::string> namedNotes;
};

Table measure(const std::vector<std::unique_ptr<Library>>& libs, int imagesPerRow) {
  Table table;
  table.rows = conditionRows(kScaleSpread);
  const int rowCount = static_cast<int>(table.rows.size());
  table.cells.assign(kResolutionCount,
                     std::vector<std::vector<Cell>>(rowCount, std::vector<Cell>(2)));
  table.cleanByType.resize(kResolutionCount);
  for (int res = 0; res < kResolutionCount; ++res) {
    const Library& lib = *libs[res];
    // Jobs: for each row and split, imagesPerRow taught views and half as many
    // untaught ones; the same seeds in every row.
    struct Job {
      int row, split, type;
      bool taught;
      uint32_t seed;
    };
    std::vector<Job> jobs;
    for (int row = 0; row < rowCount; ++row) {
      for (int split = 0; split < 2; ++split) {
        std::vector<int> own, strangers;
        for (size_t i = 0; i < lib.taught.size(); ++i) {
          if (static_cast<int>(lib.taughtSplit[i]) == split) {
            own.push_back(static_cast<int>(i));
          }
        }
        for (size_t i = 0; i < lib.untaught.size(); ++i) {
          if (static_cast<int>(lib.untaughtSplit[i]) == split) {
            strangers.push_back(static_cast<int>(i));
          }
        }
        for (int j = 0; j < imagesPerRow && !own.empty(); ++j) {
          jobs.push_back({row, split, own[j % own.size()], true,
                          kSuiteSeed * 7u + 7919u * (j + 1) + 1299709u * split + 31u * res});
        }
        for (int j = 0; j < std::max(1, imagesPerRow / 2) && !strangers.empty(); ++j) {
          jobs.push_back({row, split, strangers[j % strangers.size()], false,
                          kSuiteSeed * 11u + 7919u * (j + 1) + 1299709u * split + 31u * res});
        }
      }
    }
    std::vector<Outcome> outcomes(jobs.size());
    forEachJob(jobs.size(), [&](size_t k) {
      const Job& job = jobs[k];
      outcomes[k] = judge(lib, job.taught ? lib.taught : lib.untaught, job.type, job.taught,
                          table.rows[job.row].conditions, job.seed);
      outcomes[k].row = job.row;
      outcomes[k].split = job.split;
    });
    table.cleanByType[res].resize(lib.taught.size());
    for (size_t k = 0; k < outcomes.size(); ++k) {
      const Outcome& o = outcomes[k];
      if (o.taughtView && o.row == 0) {
        Cell& t = table.cleanByType[res][jobs[k].type];
        ++t.images;
        t.valveHits += o.valveHit;
        t.right += o.named == o.truthModel;
      }
      Cell& c = table.cells[res][o.row][o.split];
      if (o.taughtView) {
        ++c.images;
        c.valveHits += o.valveHit;
        c.centreHits += o.centreHit;
        c.angleErrors.push_back(o.angleError);
        ++c.taught;
        c.right += o.named == o.truthModel;
        c.wronglyRejected += o.named < 0;
        c.wrongType += o.named >= 0 && o.named != o.truthModel;
        c.fromSuggestion += o.suggestedModel;
        c.fromSuggestionValve += o.suggestedValve;
        c.fromSuggestionCentre += o.suggestedCentre;
        c.namedValve += o.namedFound && o.namedError <= kAngleToleranceDeg;
        c.namedRefused += !o.namedFound;
        c.namedWronglyRefused += !o.namedFound && o.namedBestFitError <= kWrongValveDeg;
        c.namedWrong += o.namedFound && o.namedError > kWrongValveDeg;
        if (!o.namedFound) {
          ++table.namedRefusals[res][o.split][o.namedReason];
        }
        if (o.namedFound ? o.namedError > kWrongValveDeg
                         : o.namedReason == verdict_why::kNotTaughtType) {
          table.namedNotes.push_back(std::string(kResolutions[res].name) + " " +
                                     table.rows[o.row].name + ": " + o.namedWhy);
        }
      } else {
        ++c.untaught;
        c.untaughtRejected += o.named < 0;
        c.untaughtNamedFound += o.namedFound;
        if (o.namedFound) {
          table.namedNotes.push_back(std::string(kResolutions[res].name) + " " +
                                     table.rows[o.row].name + " untaught: " + o.namedWhy);
        }
      }
    }
  }
  return table;
}

// Teach suggestions on wheels nobody taught: the families' looks, 3 to 12
// spokes, a station each, half of them with the station background.
struct SuggestOutcome {
  bool centre = false, spokes = false, valve = false;
};

SuggestOutcome suggestOne(int res, const LookFamily& family, int j,
                          const synth::LineConditions& conditions, uint32_t seed) {
  const cv::Size size = kResolutions[res].size;
  std::mt19937 gen(seed);
  const int spokes = 3 + (7 * j) % 10;
  synth::Station station = synth::randomVariedStation(gen, size);
  const synth::WheelType type = synth::randomStyledWheelType(gen, spokes, size, family.style);
  const cv::Point2d centre = synth::randomCentre(gen, type, size, false, 0.1 * type.tyreRadius);
  synth::WheelCase wc = synth::placeWheel(type, station, centre, synth::uniform(gen, 0.0, 360.0));
  wc.wheel.backdropPhase = synth::uniform(gen, 0.0, 1000.0);
  const synth::Station clean = station;
  const synth::LineLook look = synth::drawLineConditions(gen, conditions, station, wc);
  const synth::WheelTruth t = synth::wheelTruth(wc);
  const cv::Mat image = synth::renderWheel(station, wc.wheel, gen(), look);
  const cv::Mat background = j % 2 == 1 ? synth::renderBackground(clean, gen(), look) : cv::Mat();
  TeachSuggestion s;
  std::string why;
  SuggestOutcome o;
  if (!suggestTeach(image, background, s, why)) {
    return o;
  }
  o.centre = cv::norm(s.wheel.centre - t.centre) <= kCentreTolerancePx;
  o.spokes = s.spokeCount == spokes;
  o.valve = !s.valves.empty() && cv::norm(s.valves[0].circle.centre - t.valvePoint) <=
                                     std::max(3.0, wc.wheel.valveRadius);
  return o;
}

void measureSuggestions(Table& table, int imagesPerRow) {
  const std::vector<ConditionRow> rows = conditionRows(kSuggestScaleSpread);
  struct Job {
    int res, row, split, j;
  };
  std::vector<Job> jobs;
  for (int res = 0; res < kResolutionCount; ++res) {
    for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
      for (int split = 0; split < 2; ++split) {
        for (int j = 0; j < imagesPerRow; ++j) {
          jobs.push_back({res, row, split, j});
        }
      }
    }
  }
  std::vector<SuggestOutcome> outcomes(jobs.size());
  forEachJob(jobs.size(), [&](size_t k) {
    const Job& job = jobs[k];
    const std::vector<LookFamily> families = lookFamilies(static_cast<Split>(job.split));
    outcomes[k] =
        suggestOne(job.res, families[job.j % families.size()], job.j, rows[job.row].conditions,
                   kSuiteSeed * 17u + 7919u * (job.j + 1) + 1299709u * job.split + 31u * job.res);
  });
  for (size_t k = 0; k < jobs.size(); ++k) {
    Cell& c = table.cells[jobs[k].res][jobs[k].row][jobs[k].split];
    ++c.suggested;
    c.suggestCentre += outcomes[k].centre;
    c.suggestSpokes += outcomes[k].spokes;
    c.suggestValve += outcomes[k].valve;
  }
}

// What today's finder gets on the default images, per cell: counts out of
// kDefaultImagesPerRow (untaught: half as many). Printed with
// HUBVALVE_LINE_PRINT_FLOORS=1; raise them when the finder gets better.
struct Floor {
  int valve, centre, right, wrongType, untaughtRejected, suggestCentre, suggestSpokes, suggestValve,
      fromSuggestionValve;
};
constexpr int kFloorRows = 13;
const Floor kFloors[kResolutionCount * kFloorRows * 2] = {
#include "tests/accuracy/line_floors.inc"
};

double pct(int k, int of) {
  return of > 0 ? 100.0 * k / of : 0.0;
}

void printByType(const Table& table, const std::vector<std::unique_ptr<Library>>& libs) {
  std::printf("\nno condition, by taught type: valve within 0.5 deg, named right\n");
  for (int res = 0; res < kResolutionCount; ++res) {
    for (size_t i = 0; i < libs[res]->taught.size(); ++i) {
      const Cell& c = table.cleanByType[res][i];
      const TaughtType& t = libs[res]->taught[i];
      std::printf("%-7s %-26s %-13s %-13s %-8s %-8s %s: valve %d/%d, right %d/%d\n",
                  kResolutions[res].name, t.name.c_str(), synth::spokeShapeName(t.type.spokeShape),
                  synth::valveCapLookName(t.type.valveLook), synth::spokeFinishName(t.type.finish),
                  synth::windowBackdropName(t.type.backdrop), splitName(libs[res]->taughtSplit[i]),
                  c.valveHits, c.images, c.right, c.images);
    }
  }
}

// One side's columns of a cell, as "a | b | c".
using CellText = std::function<std::string(const Cell&)>;

// A markdown table: a row per resolution and condition, the development
// columns beside the held-out ones.
void printTable(const Table& table, const char* title, const std::vector<std::string>& columns,
                const CellText& cell) {
  std::string header = "| size | conditions | rows are |";
  for (const char* side : {"dev: ", "held-out looks: "}) {
    for (size_t c = 0; c < columns.size(); ++c) {
      header += " " + (c == 0 ? side + columns[c] : columns[c]) + " |";
    }
  }
  std::string rule = "|---|---|---|";
  for (size_t c = 0; c < 2 * columns.size(); ++c) {
    rule += "---|";
  }
  std::printf("\n%s\n%s\n%s\n", title, header.c_str(), rule.c_str());
  for (int res = 0; res < kResolutionCount; ++res) {
    for (size_t row = 0; row < table.rows.size(); ++row) {
      std::printf("| %s | %s | %s | %s | %s |\n", kResolutions[res].name,
                  table.rows[row].name.c_str(),
                  table.rows[row].split == Split::kHeldOut ? "reported" : "tuned",
                  cell(table.cells[res][row][0]).c_str(), cell(table.cells[res][row][1]).c_str());
    }
  }
}

void printTables(const Table& table) {
  printTable(table,
             "valve finder (centre given 3 px off, station background): valve within 0.5 deg, "
             "median error, centre within 1 px",
             {"valve", "median", "centre"}, [](const Cell& c) {
               return format("%.0f %% | %.3f° | %.0f %%", pct(c.valveHits, c.images), c.median(),
                             pct(c.centreHits, c.images));
             });
  printTable(table,
             "models taught from the suggested circles, on the same views: valve within 0.5 deg, "
             "centre within 1 px (beside the true circles' in the first table)",
             {"views", "valve", "centre"}, [](const Cell& c) {
               return format("%d | %.0f %% | %.0f %%", c.fromSuggestion,
                             pct(c.fromSuggestionValve, c.fromSuggestion),
                             pct(c.fromSuggestionCentre, c.fromSuggestion));
             });
  printTable(table,
             "recognition (centre given 3 px off): type right, wrong type, taught wrongly "
             "rejected, untaught rejected",
             {"right", "wrong", "rejected", "untaught rejected"}, [](const Cell& c) {
               return format("%.0f %% | %d | %.0f %% | %.0f %%", pct(c.right, c.taught),
                             c.wrongType, pct(c.wronglyRejected, c.taught),
                             pct(c.untaughtRejected, c.untaught));
             });
  printTable(table,
             "model named (centre given 3 px off, station background): found with the valve "
             "within 0.5 deg, refused, refused with the valve within 3 deg (wrongly), found "
             "with the valve > 3 deg off; untaught wheels with their best-fitting model named, "
             "found",
             {"valve", "refused", "wrongly", "wrong", "untaught found"}, [](const Cell& c) {
               return format("%.0f %% | %.0f %% | %.0f %% | %d | %d of %d",
                             pct(c.namedValve, c.taught), pct(c.namedRefused, c.taught),
                             pct(c.namedWronglyRefused, c.taught), c.namedWrong,
                             c.untaughtNamedFound, c.untaught);
             });
  for (int res = 0; res < kResolutionCount; ++res) {
    for (int split = 0; split < 2; ++split) {
      std::printf("%s %s, model named, refused by reason:", kResolutions[res].name,
                  splitName(static_cast<Split>(split)));
      for (const auto& [reason, count] : table.namedRefusals[res][split]) {
        std::printf(" %s %d;", reason.c_str(), count);
      }
      std::printf("\n");
    }
  }
  for (const std::string& note : table.namedNotes) {
    std::printf("  model named: %s\n", note.c_str());
  }
  printTable(table,
             "teach suggestions on untaught wheels (wheel size +-10 %): centre within 1 px, spoke "
             "count right, first valve candidate on the valve",
             {"centre", "spokes", "valve first"}, [](const Cell& c) {
               return format("%.0f %% | %.0f %% | %.0f %%", pct(c.suggestCentre, c.suggested),
                             pct(c.suggestSpokes, c.suggested), pct(c.suggestValve, c.suggested));
             });
  std::fflush(stdout);
}

TEST(LineAccuracy, PerConditionTablesOnDevelopmentAndHeldOutLooks) {
  hubvalve_test::startQuietApplication();
  std::vector<std::unique_ptr<Library>> libs;
  for (int res = 0; res < kResolutionCount; ++res) {
    libs.push_back(std::make_unique<Library>());
    ASSERT_TRUE(libs.back()->dir.isValid());
    teachLibrary(*libs.back(), res);
    for (const std::string& e : libs.back()->errors) {
      std::printf("not taught: %s\n", e.c_str());
    }
    ASSERT_FALSE(libs.back()->taught.empty());
  }
  const int imagesPerRow = lineImagesPerRow(kDefaultImagesPerRow);
  Table table = measure(libs, imagesPerRow);
  measureSuggestions(table, imagesPerRow);
  printTables(table);
  printByType(table, libs);

  const bool printFloors = std::getenv("HUBVALVE_LINE_PRINT_FLOORS") != nullptr;
  if (printFloors) {
    std::printf("\nfloors (paste into kFloors):\n");
  }
  // Floors where today's finder stands on the default images (see
  // docs/accuracy.md), one image of slack for a grey level's difference between
  // maths libraries; with other image counts the tables are printed only.
  const int rowCount = static_cast<int>(table.rows.size());
  ASSERT_EQ(rowCount, kFloorRows);
  int namedWrong = 0;
  for (int res = 0; res < kResolutionCount; ++res) {
    for (int row = 0; row < rowCount; ++row) {
      for (int split = 0; split < 2; ++split) {
        const Cell& c = table.cells[res][row][split];
        const Floor now{c.valveHits,     c.centreHits,       c.right,
                        c.wrongType,     c.untaughtRejected, c.suggestCentre,
                        c.suggestSpokes, c.suggestValve,     c.fromSuggestionValve};
        if (printFloors) {
          std::printf("    {%d, %d, %d, %d, %d, %d, %d, %d, %d},  // %s %s %s\n", now.valve,
                      now.centre, now.right, now.wrongType, now.untaughtRejected, now.suggestCentre,
                      now.suggestSpokes, now.suggestValve, now.fromSuggestionValve,
                      kResolutions[res].name, table.rows[row].name.c_str(),
                      splitName(static_cast<Split>(split)));
        }
        if (imagesPerRow != kDefaultImagesPerRow) {
          continue;
        }
        SCOPED_TRACE(testing::Message() << kResolutions[res].name << " " << table.rows[row].name
                                        << " " << splitName(static_cast<Split>(split)));
        const Floor& f = kFloors[(res * rowCount + row) * 2 + split];
        EXPECT_GE(now.valve, f.valve - 1);
        EXPECT_GE(now.centre, f.centre - 1);
        EXPECT_GE(now.right, f.right - 1);
        // A type named wrongly is the worst fault: never more of them.
        EXPECT_LE(now.wrongType, f.wrongType);
        // Nor, with a model named, another type's wheel found.
        EXPECT_EQ(c.untaughtNamedFound, 0);
        namedWrong += c.namedWrong;
        EXPECT_GE(now.untaughtRejected, f.untaughtRejected - 1);
        EXPECT_GE(now.suggestCentre, f.suggestCentre - 1);
        EXPECT_GE(now.suggestSpokes, f.suggestSpokes - 1);
        EXPECT_GE(now.suggestValve, f.suggestValve - 1);
        EXPECT_GE(now.fromSuggestionValve, f.fromSuggestionValve - 1);
      }
    }
  }
  // A named model's valve found more than 3 degrees off: one 1.3 MP view under
  // every development condition at once, where the valve template scores 0.80
  // two spoke places away with a lead of 0.095 (the type check agrees there:
  // the valve finder's fault, the same before the named verdict).
  if (imagesPerRow == kDefaultImagesPerRow) {
    EXPECT_LE(namedWrong, kNamedWrongHeld);
  }
}

}  // namespace
}  // namespace hubvalve::accuracy
