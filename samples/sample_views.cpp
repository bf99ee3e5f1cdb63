// hubvalve-sample-views: the bundled sample wheels again, turned to other
// rotations on the same station, with a hubvalve-find job and their truth.
//
//   hubvalve-sample-views --samples DIR --out DIR
//
// The samples were rendered by hubvalve-synth from samples/truth.json's seed;
// the wheels are drawn again from that seed exactly as hubvalve-synth draws
// plain wheels, checked against the committed images (so a renderer that no
// longer draws them is caught here, not by a wrong demo), turned about their
// centre and rendered with fresh sensor noise. Writes DIR/<wheel>-turn-<deg>.png,
// DIR/find.json (one entry per image, with the hub centre a line passes) and
// DIR/truth.json.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <cstdio>
#include <random>

#include "tools/output/atomic_file.h"
#include "tools/synth/wheel_synth.h"

namespace {

namespace synth = hubvalve::synth;

// Two rotations a wheel, far from the taught pose and from each other.
constexpr double kTurnsDeg[] = {67.5, 208.25};

int fail(const QString& message) {
  std::fprintf(stderr, "hubvalve-sample-views: %s\n", qPrintable(message));
  return 2;
}

// The wheel turned by `deg` counter-clockwise on screen about its centre.
synth::WheelCase turned(const synth::WheelCase& taught, double deg) {
  synth::WheelCase c = taught;
  const double a = deg * CV_PI / 180.0;
  // Image y points down: a counter-clockwise turn on screen is clockwise in (x, y).
  const cv::Point2d d = taught.wheel.valveCentre - taught.wheel.centre;
  c.wheel.valveCentre = taught.wheel.centre + cv::Point2d(d.x * std::cos(a) + d.y * std::sin(a),
                                                          -d.x * std::sin(a) + d.y * std::cos(a));
  c.wheel.firstSpokeDeg = std::fmod(taught.wheel.firstSpokeDeg + deg, 360.0);
  c.rotationDeg = deg;
  return c;
}

bool sameImage(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser p;
  p.addHelpOption();
  p.addOptions({{"samples", "The samples folder (truth.json, wheel images).", "dir"},
                {"out", "Output folder.", "dir"}});
  p.process(app);
  const QDir samples(p.value("samples"));
  const QDir out(p.value("out"));
  QFile truthFile(samples.filePath("truth.json"));
  if (p.value("samples").isEmpty() || p.value("out").isEmpty() ||
      !truthFile.open(QIODevice::ReadOnly)) {
    return fail("--samples DIR (with truth.json) and --out DIR are required");
  }
  const QJsonObject truth = QJsonDocument::fromJson(truthFile.readAll()).object();
  const QJsonArray wheels = truth.value("wheels").toArray();
  const QJsonArray size = truth.value("station").toObject().value("imageSize").toArray();

  // hubvalve-synth's draw order for plain wheels: station, background noise, then
  // per wheel its draw and its noise seed.
  std::mt19937 gen(static_cast<uint32_t>(truth.value("seed").toDouble()));
  const synth::Station station =
      synth::randomStation(gen, cv::Size(size.at(0).toInt(), size.at(1).toInt()));
  gen();
  QJsonArray images, truths;
  uint32_t noiseSeed = 20261;
  for (const QJsonValue& entry : wheels) {
    const QString file = entry.toObject().value("image").toString();
    const int spokes = entry.toObject().value("spokeCount").toInt();
    const synth::WheelCase taught = synth::randomWheelCase(gen, station, spokes);
    const cv::Mat committed =
        cv::imread(samples.filePath(file).toStdString(), cv::IMREAD_UNCHANGED);
    if (!sameImage(synth::renderWheel(station, taught.wheel, gen()), committed)) {
      return fail("the renderer no longer draws " + file + " as committed");
    }
    for (double deg : kTurnsDeg) {
      const synth::WheelCase c = turned(taught, deg);
      const synth::WheelTruth t = synth::wheelTruth(c);
      const QString name =
          QStringLiteral("%1-turn-%2").arg(file.section('.', 0, 0)).arg(std::lround(deg));
      QString error;
      if (!hubvalve::writeImageAtomically(out.filePath(name + ".png"),
                                          synth::renderWheel(station, c.wheel, noiseSeed++), {},
                                          &error)) {
        return fail(error);
      }
      images.append(
          QJsonObject{{"image", name + ".png"}, {"center", QJsonArray{t.centre.x, t.centre.y}}});
      truths.append(QJsonObject{{"image", name + ".png"},
                                {"model", file.section('.', 0, 0)},
                                {"rotationDeg", deg},
                                {"centre", QJsonArray{t.centre.x, t.centre.y}},
                                {"valveAngleDeg", t.valveAngleDeg},
                                {"valvePoint", QJsonArray{t.valvePoint.x, t.valvePoint.y}}});
    }
  }
  QString error;
  const QJsonObject job{{"images", images}};
  if (!hubvalve::writeFileAtomically(out.filePath("find.json"),
                                     QJsonDocument(job).toJson(QJsonDocument::Indented), &error) ||
      !hubvalve::writeFileAtomically(
          out.filePath("truth.json"),
          QJsonDocument(QJsonObject{{"views", truths}}).toJson(QJsonDocument::Indented), &error)) {
    return fail(error);
  }
  return 0;
}
