// hubvalve-synth: renders synthetic wheels on one station, with a job file for
// hubvalve-run and the ground truth of every wheel.
//
//   hubvalve-synth --out DIR [--seed N] [--spokes 3,5,7] [--size 1280x1024]
//                  [--background-id 1] [--background-thresh 15]
//
// Writes DIR/wheel-<i>-<n>spokes.png, DIR/backGround/<id>.BMP (the station
// without a wheel), DIR/job.json and DIR/truth.json.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <random>

#include "tools/synth/wheel_synth.h"

namespace {

using hubvalve::synth::Circle;
using hubvalve::synth::Station;
using hubvalve::synth::Wheel;
using hubvalve::synth::WheelCase;
using hubvalve::synth::WheelTruth;

struct Options {
  QString outDir;
  uint32_t seed = 1;
  QVector<int> spokes{3, 5, 7};
  cv::Size size{1280, 1024};
  int backgroundId = 1;
  int backgroundThresh = 15;
};

int fail(const QString& message) {
  std::fprintf(stderr, "hubvalve-synth: %s\n", qPrintable(message));
  return 2;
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

bool parseOptions(const QCoreApplication& app, Options* opt, QString* error) {
  QCommandLineParser p;
  p.setApplicationDescription("Renders synthetic wheels on one station with ground truth.");
  p.addHelpOption();
  p.addOptions({{"out", "Output folder.", "dir"},
                {"seed", "Random seed.", "n", "1"},
                {"spokes", "Spoke count of each wheel, comma separated.", "list", "3,5,7"},
                {"size", "Image size WxH.", "size", "1280x1024"},
                {"background-id", "Number of the station's background file.", "n", "1"},
                {"background-thresh", "backgroundThresh written to the job.", "n", "15"}});
  p.process(app);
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
    opt->backgroundId = p.value("background-id").toInt(&ok);
    if (ok) {
      opt->backgroundThresh = p.value("background-thresh").toInt(&ok);
    }
    if (!ok) {
      *error = "bad --background-id or --background-thresh";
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

QJsonObject truthJson(const QString& file, const Wheel& w, const WheelTruth& t) {
  return {{"image", file},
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
          {"noiseSigma", s.noiseSigma}};
}

bool writeJson(const QString& path, const QJsonObject& object) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
         f.write(QJsonDocument(object).toJson(QJsonDocument::Indented)) >= 0;
}

bool writeImage(const QString& path, const cv::Mat& image) {
  return cv::imwrite(QFile::encodeName(path).toStdString(), image);
}

int render(const Options& opt) {
  const QDir out(opt.outDir);
  if (!out.mkpath("backGround")) {
    return fail("cannot create " + out.filePath("backGround"));
  }
  std::mt19937 gen(opt.seed);
  const Station station = hubvalve::synth::randomStation(gen, opt.size);
  const QString bgFile = QString("backGround/%1.BMP").arg(opt.backgroundId);
  if (!writeImage(out.filePath(bgFile), hubvalve::synth::renderBackground(station, gen()))) {
    return fail("cannot write " + out.filePath(bgFile));
  }
  QJsonArray images, truths;
  for (int i = 0; i < opt.spokes.size(); ++i) {
    const WheelCase c = hubvalve::synth::randomWheelCase(gen, station, opt.spokes[i]);
    const WheelTruth t = hubvalve::synth::wheelTruth(c);
    const QString name = QString("wheel-%1-%2spokes").arg(i + 1).arg(c.wheel.spokeCount);
    const QString file = name + ".png";
    if (!writeImage(out.filePath(file), hubvalve::synth::renderWheel(station, c.wheel, gen()))) {
      return fail("cannot write " + out.filePath(file));
    }
    images.append(jobEntry(file, name, c.wheel, t));
    truths.append(truthJson(file, c.wheel, t));
  }
  const QJsonObject defaults{{"flagCircle", 0},
                             {"classify", 1},
                             {"ibackground", 1},
                             {"backgroundId", opt.backgroundId},
                             {"backgroundThresh", opt.backgroundThresh}};
  const QJsonObject truth{{"seed", static_cast<qint64>(opt.seed)},
                          {"background", bgFile},
                          {"station", stationJson(station)},
                          {"wheels", truths}};
  if (!writeJson(out.filePath("job.json"), {{"defaults", defaults}, {"images", images}}) ||
      !writeJson(out.filePath("truth.json"), truth)) {
    return fail("cannot write the JSON files in " + opt.outDir);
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
  return render(opt);
}
