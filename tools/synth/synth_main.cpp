// hubvalve-synth: renders synthetic wheels on one station, with a job file for
// hubvalve-run and the ground truth of every wheel.
//
//   hubvalve-synth --out DIR [--seed N] [--spokes 3,5,7] [--size 1280x1024]
//                  [--background-id N] [--background-thresh 15]
//                  [--views K] [--varied-station]
//                  [--line-conditions all|LIST] [--scale] [--tilt] [--light] [--glare]
//                  [--clamps] [--dirt] [--jpeg] [--blur] [--noise] [--parallax]
//                  [--scale-spread F] [--spoke-shape S] [--valve-look L] [--finish F]
//                  [--backdrop B]
//
// Writes DIR/wheel-<i>-<n>spokes.png, DIR/backGround/<id>.BMP (the station
// without a wheel; id: the first that no other station's background beside
// the plug-in holds, unless given), DIR/job.json and DIR/truth.json. With --views K each wheel
// is a wheel type: its image above is the teach image (rotation 0), and K new
// images of it at random rotations, places and exposures go to
// DIR/views/<wheel>-view-<j>.png, with their truth under "views" in truth.json
// and DIR/find.json, a hubvalve-find job on the library that hubvalve-run
// makes from job.json in DIR/lib. Every file is written whole or not at all.
//
// Line conditions (line_conditions.h) are drawn anew for every plain wheel and
// every view (teach images stay clean); the style flags draw every wheel as a
// type of that spoke shape, valve look, finish and backdrop. With none of them
// a seed gives the files it always gave.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cstdio>
#include <optional>
#include <random>

#include "plugin/stored_background.h"
#include "tools/cli/command_line.h"
#include "tools/host/background_slot.h"
#include "tools/output/atomic_file.h"
#include "tools/synth/line_conditions.h"
#include "tools/synth/wheel_synth.h"

namespace {

using hubvalve::synth::Circle;
using hubvalve::synth::LineConditions;
using hubvalve::synth::LineLook;
using hubvalve::synth::Station;
using hubvalve::synth::TypeStyle;
using hubvalve::synth::Wheel;
using hubvalve::synth::WheelCase;
using hubvalve::synth::WheelTruth;
using hubvalve::synth::WheelType;

struct Options {
  QString outDir;
  uint32_t seed = 1;
  QVector<int> spokes{3, 5, 7};
  cv::Size size{1280, 1024};
  int backgroundId = 0;  // 0: the first id free beside the plug-in
  int backgroundThresh = 15;
  int views = 0;               // new images of each wheel type; 0: plain wheels
  bool variedStation = false;  // the wide spread of stations (randomVariedStation)
  LineConditions conditions;   // drawn for every plain wheel and view; all off by default
  bool styled = false;         // a style flag was given: wheels are styled types
  TypeStyle style;
  bool replace = false;  // --replace: another run's files in outDir go first
  bool help = false;
  bool version = false;
};

// The value of `text` among `count` enum values named by `name`.
template <typename Enum>
bool parseNamed(const QString& text, int count, const char* (*name)(Enum), Enum* out) {
  for (int i = 0; i < count; ++i) {
    if (text == name(static_cast<Enum>(i))) {
      *out = static_cast<Enum>(i);
      return true;
    }
  }
  return false;
}

template <typename Enum>
QString namesOf(int count, const char* (*name)(Enum)) {
  QStringList names;
  for (int i = 0; i < count; ++i) {
    names << name(static_cast<Enum>(i));
  }
  return names.join(", ");
}

bool parseConditions(const QString& text, LineConditions* conditions) {
  if (text == "all") {
    const double spread = conditions->scaleSpread;
    *conditions = LineConditions::all(spread);
    return true;
  }
  for (const QString& part : text.split(',', Qt::SkipEmptyParts)) {
    hubvalve::synth::LineCondition c;
    if (!hubvalve::synth::parseLineCondition(part.trimmed().toStdString(), c)) {
      return false;
    }
    conditions->set(c, true);
  }
  return true;
}

constexpr const char* kProgram = "hubvalve-synth";

int fail(const QString& message) {
  return hubvalve::inputError(kProgram, message);
}

// A file not written once rendering began: the run failed, not the flags.
int renderFailed(const QString& message) {
  std::fprintf(stderr, "%s: %s\n", kProgram, qPrintable(message));
  return hubvalve::kProgramSomeFalse;
}

// What a run writes into its folder, wildcards allowed: another run's files
// mixed with this one's would give old wheels, views and models beside the new.
const QStringList kRunEntries = {"job.json", "truth.json", "find.json", "wheel-*.png",
                                 "views",    "backGround", "lib"};

// False with the cause when `dir` holds another run's files and they may not
// be replaced; with `replace` they are removed (and only they).
bool clearEarlierRun(const QString& dir, bool replace, QString* error) {
  const QDir out(dir);
  const QStringList earlier = out.entryList(kRunEntries, QDir::AllEntries | QDir::NoDotAndDotDot);
  if (earlier.isEmpty()) {
    return true;
  }
  if (!replace) {
    *error = QStringLiteral(
                 "%1 holds another run (%2); give --replace to replace it, or another "
                 "--out")
                 .arg(dir, earlier.mid(0, 3).join(QStringLiteral(", ")));
    return false;
  }
  for (const QString& entry : earlier) {
    const QFileInfo info(out.filePath(entry));
    const bool removed = info.isDir() && !info.isSymLink()
                             ? QDir(info.filePath()).removeRecursively()
                             : QFile::remove(info.filePath());
    if (!removed) {
      *error = QStringLiteral("cannot remove %1 of the earlier run").arg(info.filePath());
      return false;
    }
  }
  return true;
}

bool parseSize(const QString& text, cv::Size* size) {
  const QStringList parts = text.split('x');
  bool okW = false, okH = false;
  if (parts.size() != 2) {
    return false;
  }
  *size = cv::Size(parts[0].toInt(&okW), parts[1].toInt(&okH));
  // The plug-in's foreground step needs at least 500 columns.
  return okW && okH && size->width >= 500 && size->height >= 100 && size->width <= 8000 &&
         size->height <= 8000;
}

bool parseSpokes(const QString& text, QVector<int>* spokes) {
  spokes->clear();
  for (const QString& part : text.split(',')) {
    bool ok = false;
    const int n = part.toInt(&ok);
    if (!ok || n < 1 || n > 60) {
      return false;
    }
    spokes->push_back(n);
  }
  return !spokes->isEmpty();
}

QString helpClosing() {
  return hubvalve::helpClosing(
      {"hubvalve-synth --out synth --spokes 5 --views 4 --background-id 8",
       "hubvalve-synth --out synth --line-conditions all --seed 7",
       "hubvalve-synth --out synth --replace --spoke-shape twin --valve-look dark-cap"},
      "a file could not be written");
}

bool parseOptions(const QCoreApplication& app, Options* opt, QString* error) {
  QCommandLineParser p;
  p.setApplicationDescription("Renders synthetic wheels on one station with ground truth.");
  p.addOptions(
      {{{"h", "help"}, "Show this help and exit."},
       {"version", "Print the version and exit."},
       {"out", "Output folder.", "dir"},
       {"replace", "Replace another run's files in the output folder (default: refuse)."},
       {"seed", "Random seed.", "n", "1"},
       {"spokes", "Spoke count of each wheel, comma separated.", "list", "3,5,7"},
       {"size", "Image size WxH.", "size", "1280x1024"},
       {"background-id",
        "Number of the station's background file (default: the first that no other "
        "station's background beside the plug-in holds).",
        "n"},
       {"background-thresh", "backgroundThresh written to the job.", "n", "15"},
       {"views",
        "Render each wheel as a type: its teach image plus this many new images at "
        "random rotations, places and exposures, with their truth and a find job.",
        "k", "0"},
       {"varied-station",
        "Draw the station from the wide spread of real lines (gain, offset, floor, "
        "rollers, blur, noise up to sigma 8)."},
       {"line-conditions",
        "Line conditions drawn for every plain wheel and view: all, or a comma list of "
        "scale, tilt, light, glare, clamps, dirt, jpeg, blur, noise, parallax.",
        "list"},
       {"scale", "Wheel size times 1 +- the scale spread."},
       {"scale-spread", "Spread of --scale (0.10; 0.02 between views of one type).", "f", "0.10"},
       {"tilt", "Camera up to 2 % off square: the wheel drawn as an ellipse."},
       {"light", "Light falling off across the station (+-25 %) and to the edges (20 %)."},
       {"glare", "Saturated glare spots on rim and spokes."},
       {"clamps", "Clamps or guide rails across up to 15 % of the tyre."},
       {"dirt", "Dirt specks and scratches on the wheel."},
       {"jpeg", "JPEG round trip at quality 80 to 95."},
       {"blur", "Optics blur sigma 0 to 2 px."},
       {"noise", "Sensor noise sigma 0 to 10."},
       {"parallax",
        "Tyre edge, rim lip and hub face at their own heights, seen by a camera beside "
        "the wheel's axis."},
       {"spoke-shape", "Spoke shape of every wheel (drawn as a styled type).", "name"},
       {"valve-look", "Valve look of every wheel (drawn as a styled type).", "name"},
       {"finish", "Spoke finish of every wheel: plain, painted, machined, dark, chrome, two-tone.",
        "name"},
       {"backdrop", "What the windows show: dark, rollers, belt (moving between views).", "name"}});
  if (!p.parse(app.arguments())) {
    *error = hubvalve::optionErrorText(p);
    return false;
  }
  opt->help = p.isSet("help");
  opt->version = p.isSet("version");
  if (opt->help) {
    std::fputs(qPrintable(p.helpText() + helpClosing()), stdout);
  }
  if (opt->help || opt->version) {
    return true;
  }
  opt->replace = p.isSet("replace");
  bool ok = true;
  opt->outDir = p.value("out");
  opt->seed = p.value("seed").toUInt(&ok);
  if (opt->outDir.isEmpty()) {
    *error = "--out DIR is required";
  } else if (!ok) {
    *error = "bad --seed";
  } else if (!parseSpokes(p.value("spokes"), &opt->spokes)) {
    *error = "bad --spokes (comma-separated counts 1..60)";
  } else if (!parseSize(p.value("size"), &opt->size)) {
    *error = "bad --size (WxH, width at least 500)";
  } else {
    if (p.isSet("background-id")) {
      opt->backgroundId = p.value("background-id").toInt(&ok);
      ok = ok && opt->backgroundId > 0;
    }
    if (ok) {
      opt->backgroundThresh = p.value("background-thresh").toInt(&ok);
    }
    if (!ok) {
      *error = "bad --background-id or --background-thresh";
    }
  }
  if (error->isEmpty()) {
    opt->views = p.value("views").toInt(&ok);
    if (!ok || opt->views < 0 || opt->views > 10000) {
      *error = "bad --views (0..10000)";
    }
    opt->variedStation = p.isSet("varied-station");
  }
  if (error->isEmpty()) {
    opt->conditions.scaleSpread = p.value("scale-spread").toDouble(&ok);
    if (!ok || !(opt->conditions.scaleSpread >= 0.0 && opt->conditions.scaleSpread <= 0.5)) {
      *error = "bad --scale-spread (0..0.5)";
    } else if (p.isSet("line-conditions") &&
               !parseConditions(p.value("line-conditions"), &opt->conditions)) {
      *error = "bad --line-conditions (all, or a comma list of " +
               namesOf(hubvalve::synth::kLineConditionCount, hubvalve::synth::lineConditionName) +
               ")";
    }
    for (int i = 0; i < hubvalve::synth::kLineConditionCount; ++i) {
      const auto c = static_cast<hubvalve::synth::LineCondition>(i);
      if (p.isSet(hubvalve::synth::lineConditionName(c))) {
        opt->conditions.set(c, true);
      }
    }
  }
  using namespace hubvalve::synth;
  struct StyleFlag {
    const char* flag;
    bool (*parse)(const QString&, TypeStyle*);
    QString names;
  };
  const StyleFlag styleFlags[] = {
      {"spoke-shape",
       [](const QString& t, TypeStyle* s) {
         return parseNamed(t, kStationSpokeShapeCount, spokeShapeName, &s->shape);
       },
       namesOf(kStationSpokeShapeCount, spokeShapeName)},
      {"valve-look",
       [](const QString& t, TypeStyle* s) {
         return parseNamed(t, kStationValveCapLookCount, valveCapLookName, &s->look);
       },
       namesOf(kStationValveCapLookCount, valveCapLookName)},
      {"finish",
       [](const QString& t, TypeStyle* s) {
         return parseNamed(t, kStationSpokeFinishCount, spokeFinishName, &s->finish);
       },
       namesOf(kStationSpokeFinishCount, spokeFinishName)},
      {"backdrop",
       [](const QString& t, TypeStyle* s) {
         return parseNamed(t, kWindowBackdropCount, windowBackdropName, &s->backdrop);
       },
       namesOf(kWindowBackdropCount, windowBackdropName)},
  };
  for (const StyleFlag& f : styleFlags) {
    if (error->isEmpty() && p.isSet(f.flag)) {
      opt->styled = true;
      if (!f.parse(p.value(f.flag), &opt->style)) {
        *error = QString("bad --%1 (one of %2)").arg(f.flag, f.names);
      }
    }
  }
  return error->isEmpty();
}

QJsonArray circleJson(const Circle& c) {
  return {c.x, c.y, c.r};
}

QJsonArray anglesJson(const std::vector<double>& angles) {
  QJsonArray a;
  for (double v : angles) {
    a.append(v);
  }
  return a;
}

QJsonArray pointJson(cv::Point2d p) {
  return {p.x, p.y};
}

QJsonObject truthJson(const QString& file, const Wheel& w, const WheelTruth& t) {
  return {{"image", file},
          {"valvePoint", pointJson(t.valvePoint)},
          {"valveCap", hubvalve::synth::valveCapLookName(w.valveLook)},
          {"centre", QJsonArray{t.centre.x, t.centre.y}},
          {"tyreRadius", t.tyreRadius},
          {"spokeCount", w.spokeCount},
          {"spokeShape", hubvalve::synth::spokeShapeName(w.spokeShape)},
          {"spokeAngleDeg", anglesJson(t.spokeAngleDeg)},
          {"valveAngleDeg", t.valveAngleDeg},
          {"valveColumn", hubvalve::synth::stripColumn(t.valveAngleDeg)},
          {"valveDistance", t.valveDistance},
          {"valveRadius", w.valveRadius},
          {"precedingSpoke", t.precedingSpoke},
          {"withinDeg", t.withinDeg},
          {"withinColumns", hubvalve::synth::stripColumn(t.withinDeg)},
          {"valveRoi", circleJson(t.valveRoi)},
          {"spokeRoi", circleJson(t.spokeRoi)},
          {"spokeRoiIndex", t.spokeRoiIndex}};
}

QJsonObject lineJson(const Wheel& w, const WheelTruth& t, const LineLook& look) {
  const hubvalve::synth::WheelPerspective& p = w.perspective;
  return {{"tyreCentre", pointJson(t.tyreCentre)},
          {"axisRatio", p.axisRatio},
          {"tiltAxisDeg", p.tiltAxisDeg},
          {"glareSpots", static_cast<int>(look.glare.size())},
          {"clampCoverage", look.clampCoverage},
          {"specks", static_cast<int>(look.specks.size())},
          {"scratches", static_cast<int>(look.scratches.size())},
          {"jpegQuality", look.jpegQuality}};
}

QJsonObject jobEntry(const QString& file, const QString& name, const Wheel& w,
                     const WheelTruth& t) {
  return {{"image", file},
          {"name", name},
          {"center", QJsonArray{t.centre.x, t.centre.y}},
          {"roi", QJsonArray{circleJson(t.valveRoi)}},
          {"barRoi", QJsonArray{circleJson(t.spokeRoi)}},
          {"barNum", w.spokeCount}};
}

QJsonObject stationJson(const Station& s) {
  return {{"imageSize", QJsonArray{s.imageSize.width, s.imageSize.height}},
          {"floorLevel", s.floorLevel},
          {"rollerLevel", s.rollerLevel},
          {"rollerCount", s.rollerCount},
          {"lightSlope", s.lightSlope},
          {"lightAngleDeg", s.lightAngleDeg},
          {"vignetting", s.vignetting},
          {"blurSigma", s.blurSigma},
          {"noiseSigma", s.noiseSigma},
          {"gain", s.gain},
          {"offset", s.offset},
          {"rollerHalfHeight", s.rollerHalfHeight},
          {"floorTexture", s.floorTexture}};
}

// Writes whole or not at all, and says what it wrote.
class Writer {
 public:
  explicit Writer(const QDir& out) : out_(out) {}

  bool image(const QString& file, const cv::Mat& image) {
    QString error;
    return report(file, hubvalve::writeImageAtomically(out_.filePath(file), image, {}, &error),
                  error);
  }
  bool json(const QString& file, const QJsonObject& object) {
    QString error;
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);
    return report(file, hubvalve::writeFileAtomically(out_.filePath(file), bytes, &error), error);
  }
  const QString& error() const { return error_; }

 private:
  bool report(const QString& file, bool ok, const QString& error) {
    if (ok) {
      std::printf("wrote %s\n", qPrintable(QDir::toNativeSeparators(out_.filePath(file))));
    } else {
      error_ = "cannot write " + out_.filePath(file) + ": " + error;
    }
    return ok;
  }
  QDir out_;
  QString error_;
};

// One wheel of the job: drawn as before, or a type at its teach pose (rotation 0,
// whole-pixel centre, so the drawn circles are exact).
struct JobWheel {
  WheelType type;
  WheelCase wheelCase;
};

JobWheel drawWheel(std::mt19937& gen, const Station& station, int spokes, bool asType,
                   const Options& opt) {
  JobWheel j;
  if (!asType) {
    j.wheelCase = hubvalve::synth::randomWheelCase(gen, station, spokes);
    return j;
  }
  j.type = opt.styled
               ? hubvalve::synth::randomStyledWheelType(gen, spokes, station.imageSize, opt.style)
               : hubvalve::synth::randomWheelType(gen, spokes, station.imageSize);
  const cv::Point2d centre =
      hubvalve::synth::randomCentre(gen, j.type, station.imageSize, /*wholePixel=*/true);
  j.wheelCase = hubvalve::synth::placeWheel(j.type, station, centre, 0.0);
  return j;
}

QJsonObject viewTruthJson(const QString& file, const QString& typeName, const WheelCase& c,
                          const WheelTruth& t, const Station& s) {
  QJsonObject o = truthJson(file, c.wheel, t);
  o.insert("type", typeName);
  o.insert("rotationDeg", c.rotationDeg);
  o.insert("exposure", QJsonObject{{"gain", s.gain},
                                   {"offset", s.offset},
                                   {"blurSigma", s.blurSigma},
                                   {"noiseSigma", s.noiseSigma}});
  return o;
}

// K new images of one type on the station, with a new exposure each; their
// truth and their entries in the find job (the centre a line would pass: the
// true centre to whole pixels).
bool renderViews(std::mt19937& gen, const Options& opt, const Station& station, const JobWheel& j,
                 const QString& name, Writer& writer, QJsonArray& truths, QJsonArray& finds) {
  for (int v = 1; v <= opt.views; ++v) {
    const Station exposure = hubvalve::synth::redrawExposure(gen, station);
    const cv::Point2d centre =
        hubvalve::synth::randomCentre(gen, j.type, station.imageSize, /*wholePixel=*/false);
    WheelCase c = hubvalve::synth::placeWheel(j.type, exposure, centre,
                                              hubvalve::synth::uniform(gen, 0.0, 360.0));
    if (c.wheel.backdrop != hubvalve::synth::WindowBackdrop::kDark) {
      c.wheel.backdropPhase = hubvalve::synth::uniform(gen, 0.0, 1000.0);
    }
    LineLook look;
    Station seen = exposure;
    if (opt.conditions.any()) {
      look = hubvalve::synth::drawLineConditions(gen, opt.conditions, seen, c);
    }
    const WheelTruth t = hubvalve::synth::wheelTruth(c);
    const QString file = QString("views/%1-view-%2.png").arg(name).arg(v);
    if (!writer.image(file, hubvalve::synth::renderWheel(seen, c.wheel, gen(), look))) {
      return false;
    }
    QJsonObject truth = viewTruthJson(file, name, c, t, seen);
    if (opt.conditions.any()) {
      truth.insert("line", lineJson(c.wheel, t, look));
    }
    truths.append(truth);
    finds.append(QJsonObject{
        {"image", file}, {"center", QJsonArray{std::round(t.centre.x), std::round(t.centre.y)}}});
  }
  return true;
}

// The background's record id, and whether its file may go beside the plug-in.
struct BackgroundSlot {
  int id = 1;
  bool taken = false;    // another station's background holds the id there
  bool present = false;  // these very pixels are there already
  QString installed;     // the file the plug-in reads for the id
};

// The id asked for, else the first whose file beside the plug-in is absent or
// holds these pixels: copying a background must never replace another's.
BackgroundSlot chooseBackgroundId(const Options& opt, const cv::Mat& background) {
  const QString appDir = QCoreApplication::applicationDirPath();
  QString why;
  const std::optional<int> free = hubvalve::freeBackgroundId(
      appDir, background, opt.backgroundId > 0 ? opt.backgroundId : 1, &why);
  BackgroundSlot slot;
  slot.id = opt.backgroundId > 0 ? opt.backgroundId : free.value_or(1);
  slot.taken = !free || *free != slot.id;
  slot.installed = QDir::toNativeSeparators(hubvalve::storedBackgroundPath(appDir, slot.id));
  slot.present = !slot.taken && QFileInfo::exists(slot.installed);
  return slot;
}

void printBackgroundAdvice(const BackgroundSlot& slot, const QString& written) {
  if (slot.taken) {
    std::fprintf(stderr,
                 "hubvalve-synth: %s holds another station's background: do not copy %s over "
                 "it (leave out --background-id for a free id)\n",
                 qPrintable(slot.installed), qPrintable(written));
  } else if (slot.present) {
    std::printf("background id %d: %s already holds this background\n", slot.id,
                qPrintable(slot.installed));
  } else {
    // The plug-in reads the background from beside the program that loads it.
    std::printf(
        "background id %d (written into job.json): the plug-in reads it from backGround/%d.BMP "
        "beside the program that loads it; for hubvalve-run in this folder copy %s to %s\n",
        slot.id, slot.id, qPrintable(written), qPrintable(slot.installed));
  }
}

int render(const Options& opt) {
  const QDir out(opt.outDir);
  if (!out.mkpath("backGround") || (opt.views > 0 && !out.mkpath("views"))) {
    return renderFailed("cannot create the folders in " + opt.outDir);
  }
  Writer writer(out);
  std::mt19937 gen(opt.seed);
  const Station station = opt.variedStation ? hubvalve::synth::randomVariedStation(gen, opt.size)
                                            : hubvalve::synth::randomStation(gen, opt.size);
  const cv::Mat background = hubvalve::synth::renderBackground(station, gen());
  const BackgroundSlot slot = chooseBackgroundId(opt, background);
  const QString bgFile = QString("backGround/%1.BMP").arg(slot.id);
  if (!writer.image(bgFile, background)) {
    return renderFailed(writer.error());
  }
  QJsonArray images, truths, viewTruths, finds;
  for (int i = 0; i < opt.spokes.size(); ++i) {
    const bool asType = opt.views > 0 || opt.styled;
    JobWheel j = drawWheel(gen, station, opt.spokes[i], asType, opt);
    // Plain wheels (no views) take the line conditions; teach images stay clean.
    const bool lined = opt.views == 0 && opt.conditions.any();
    Station seen = station;
    LineLook look;
    if (lined) {
      look = hubvalve::synth::drawLineConditions(gen, opt.conditions, seen, j.wheelCase);
    }
    const WheelCase& c = j.wheelCase;
    const WheelTruth t = hubvalve::synth::wheelTruth(c);
    const QString name = QString("wheel-%1-%2spokes").arg(i + 1).arg(c.wheel.spokeCount);
    const QString file = name + ".png";
    if (!writer.image(file, hubvalve::synth::renderWheel(seen, c.wheel, gen(), look))) {
      return renderFailed(writer.error());
    }
    images.append(jobEntry(file, name, c.wheel, t));
    QJsonObject truth = truthJson(file, c.wheel, t);
    if (opt.styled) {
      truth.insert("finish", hubvalve::synth::spokeFinishName(c.wheel.finish));
      truth.insert("backdrop", hubvalve::synth::windowBackdropName(c.wheel.backdrop));
    }
    if (lined) {
      truth.insert("line", lineJson(c.wheel, t, look));
    }
    truths.append(truth);
    if (opt.views > 0 && !renderViews(gen, opt, station, j, name, writer, viewTruths, finds)) {
      return renderFailed(writer.error());
    }
  }
  const QJsonObject defaults{{"flagCircle", 0},
                             {"classify", 1},
                             {"ibackground", 1},
                             {"backgroundId", slot.id},
                             {"backgroundThresh", opt.backgroundThresh}};
  QJsonObject truth{{"seed", static_cast<qint64>(opt.seed)},
                    {"background", bgFile},
                    {"station", stationJson(station)},
                    {"wheels", truths}};
  if (opt.views > 0) {
    truth.insert("views", viewTruths);
  }
  if (!writer.json("job.json", {{"defaults", defaults}, {"images", images}}) ||
      !writer.json("truth.json", truth) ||
      (opt.views > 0 &&
       !writer.json("find.json", {{"models", "lib"}, {"background", bgFile}, {"images", finds}}))) {
    return renderFailed(writer.error());
  }
  printBackgroundAdvice(slot, QDir::toNativeSeparators(out.filePath(bgFile)));
  if (opt.views > 0) {
    std::printf("then teach and find: hubvalve-run --job %s --out %s; hubvalve-find --job %s\n",
                qPrintable(QDir::toNativeSeparators(out.filePath("job.json"))),
                qPrintable(QDir::toNativeSeparators(out.filePath("lib"))),
                qPrintable(QDir::toNativeSeparators(out.filePath("find.json"))));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  Options opt;
  QString error;
  if (!parseOptions(app, &opt, &error)) {
    return fail(error);
  }
  if (opt.help) {
    return hubvalve::kProgramAllGood;
  }
  if (opt.version) {
    return hubvalve::printVersion(kProgram);
  }
  if (!clearEarlierRun(opt.outDir, opt.replace, &error)) {
    return fail(error);
  }
  return render(opt);
}
