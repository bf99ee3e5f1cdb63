/*
 * Turns a folder left by a teach run into a checked TaughtModel, and a folder of such folders into
 * a list of them. ModelReader works in a fixed order: result.json is parsed, the image size
 * settled, the numbers checked against that size, and only then are templates and float images
 * decoded, because the sizes they must have follow from those numbers. Failures travel as an
 * optional Fault, empty meaning success, which loadTaughtModel turns into one error line. Library
 * loading lists and sorts the entries first and then loads them in parallel into one slot per
 * entry, so the order of the results does not depend on thread timing.
 */
#include "finder/store/taught_model.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "finder/store/bounded_file.h"
#include "finder/store/image_codec.h"
#include "finder/store/image_header.h"
#include "locator/angular_crop.h"
#include "locator/valve_geometry.h"

namespace hubvalve {
namespace {

// The plug-in's strip: 3600 columns a turn, templates from this row down.
constexpr int kAngleNum = 3600;
constexpr int kTemplateTopRow = 30;
// Files far larger than any teach output are refused before they are read.
constexpr int64_t kMaxJsonBytes = 16 << 20;
// Caps the file as stored on disk. The size once decoded is bounded separately, by the pixel count
// in the image header, since a small compressed file can unpack to a huge image.
constexpr int64_t kMaxImageFileBytes = 64 << 20;
// A PNG's signature and IHDR chunk: all of image.png that is read.
constexpr int64_t kPngHeaderBytes = 33;

// A refusal: the file (relative to the model folder) and what is wrong with it.
struct Fault {
  std::string file;
  std::string cause;
};

// Keeps no state but the folder; each step writes straight into the model it is handed and reads
// fields set by the steps before it. A refusal can therefore leave that model half filled, so it
// must be given one that can be thrown away.
class ModelReader {
 public:
  explicit ModelReader(const QString& folder) : dir_(folder) {}

  std::optional<Fault> read(TaughtModel& model);

 private:
  std::optional<Fault> readJson(QJsonObject& root) const;
  std::optional<Fault> readNumbers(const QJsonObject& root, TaughtModel& m) const;
  std::optional<Fault> readImageSize(const QJsonObject& root, TaughtModel& m) const;
  std::optional<Fault> readImage(const char* file, cv::Size maxSize, int type, cv::Mat& out) const;
  std::optional<Fault> readTemplates(TaughtModel& m) const;
  std::optional<Fault> readModelImages(TaughtModel& m) const;
  void readTeachImage(TaughtModel& m) const;

  QString path(const char* file) const { return dir_.filePath(QLatin1String(file)); }

  QDir dir_;
};

Fault fault(const char* file, std::string cause) {
  return Fault{file, std::move(cause)};
}

std::string sizeText(cv::Size s) {
  return std::to_string(s.width) + "x" + std::to_string(s.height);
}

bool finiteImage(const cv::Mat& m) {
  // The `true` asks checkRange to return false on a bad element rather than throw. One NaN or
  // infinity anywhere is enough to fail the image.
  return cv::checkRange(m, true, nullptr, -std::numeric_limits<double>::max(),
                        std::numeric_limits<double>::max());
}

// JSON helpers: each returns false on a missing key, a wrong type or a value
// that is not a finite number.
bool number(const QJsonObject& o, const char* key, double& out) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (!v.isDouble() || !std::isfinite(v.toDouble())) {
    return false;
  }
  out = v.toDouble();
  return true;
}

bool integer(const QJsonObject& o, const char* key, int& out) {
  double d = 0;
  // The fraction test lets 12.0 through and refuses 12.5; the 1e9 bound keeps the cast below
  // within int's range. `out` is left as it was on failure.
  if (!number(o, key, d) || d != std::floor(d) || std::fabs(d) > 1e9) {
    return false;
  }
  out = static_cast<int>(d);
  return true;
}

// Needs exactly `count` numbers. Elements ahead of a bad one have already been stored when this
// returns false, so the caller must not use `out` then.
bool floats(const QJsonValue& v, int count, float* out) {
  const QJsonArray a = v.toArray();
  if (!v.isArray() || a.size() != count) {
    return false;
  }
  for (int i = 0; i < count; ++i) {
    const double d = a.at(i).toDouble(std::numeric_limits<double>::quiet_NaN());
    // The plug-in holds these as floats: anything beyond float range is no position.
    if (!a.at(i).isDouble() || !std::isfinite(d) || std::fabs(d) > 1e30) {
      return false;
    }
    out[i] = static_cast<float>(d);
  }
  return true;
}

// Circles [[x, y, r], ...] of a region input.
bool circles(const QJsonValue& v, std::vector<Circle>& out) {
  if (!v.isArray()) {
    return false;
  }
  for (const QJsonValue& c : v.toArray()) {
    float xyr[3];
    if (!floats(c, 3, xyr)) {
      return false;
    }
    Circle circle;
    circle.centre = cv::Point2f(xyr[0], xyr[1]);
    // A negative radius counts by its size: -12 is taken as 12.
    circle.radius = std::fabs(xyr[2]);
    out.push_back(circle);
  }
  return true;
}

std::optional<Fault> ModelReader::readJson(QJsonObject& root) const {
  std::string cause;
  const std::optional<QByteArray> bytes =
      readRegularFile(path("result.json"), kMaxJsonBytes, cause);
  if (!bytes) {
    return fault("result.json", cause);
  }
  QJsonParseError parse{};
  const QJsonDocument doc = QJsonDocument::fromJson(*bytes, &parse);
  if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
    return fault("result.json", "not a JSON object");
  }
  root = doc.object();
  // toBool falls back to false for anything but a JSON boolean, so a missing key, 1 or "true" is
  // refused just like false.
  if (!root.value(QStringLiteral("result")).toBool(false)) {
    return fault("result.json", "the teach run did not succeed (result is not true)");
  }
  return std::nullopt;
}

std::optional<Fault> ModelReader::readImageSize(const QJsonObject& root, TaughtModel& m) const {
  const QJsonValue declared = root.value(QStringLiteral("imageSize"));
  cv::Size size;
  // Only an absent key leads to image.png. An imageSize that is present but malformed, null
  // included, is refused and not silently replaced.
  if (!declared.isUndefined()) {
    float wh[2];
    if (!floats(declared, 2, wh) || wh[0] != std::floor(wh[0]) || wh[1] != std::floor(wh[1])) {
      return fault("result.json", "imageSize is not [width, height]");
    }
    // Clamped both ways before the conversion: a float beyond int's range has no int value.
    size = cv::Size(static_cast<int>(std::clamp(wh[0], -1.0f, 1e9f)),
                    static_cast<int>(std::clamp(wh[1], -1.0f, 1e9f)));
  } else {
    // Older teach output: the display image has the camera image's size.
    std::string cause;
    const std::optional<QByteArray> bytes =
        readRegularFileHead(path("image.png"), kPngHeaderBytes, cause);
    if (!bytes) {
      return fault("image.png", cause + " (and result.json has no imageSize)");
    }
    ImageHeader header;
    if (!readPngHeader(*bytes, kMaxCameraImagePixels, header, cause)) {
      return fault("image.png", cause);
    }
    size = header.size;
  }
  if (size.width < 1 || size.height < 1 || size.width > kMaxModelImageSide ||
      size.height > kMaxModelImageSide) {
    return fault("result.json", "image size " + sizeText(size) + " out of range");
  }
  // Each side may pass alone while the area does not: 20000x6000 is 120 million pixels, over the
  // limit of 100 million. The product is formed in 64 bits because 65536 x 65536 does not fit an
  // int.
  if (static_cast<int64_t>(size.width) * size.height > kMaxCameraImagePixels) {
    return fault("result.json", "image size " + sizeText(size) + " out of range (more than " +
                                    std::to_string(kMaxCameraImagePixels) + " pixels)");
  }
  m.imageSize = size;
  return std::nullopt;
}

std::optional<Fault> ModelReader::readNumbers(const QJsonObject& root, TaughtModel& m) const {
  const char* kFile = "result.json";
  const QJsonObject inputs = root.value(QStringLiteral("inputs")).toObject();
  const QJsonObject outputs = root.value(QStringLiteral("outputs")).toObject();
  // toObject yields an empty object for a missing key or a wrong type, so this one test covers
  // absent, mistyped and empty sections.
  if (inputs.isEmpty() || outputs.isEmpty()) {
    return fault(kFile, "no inputs or outputs");
  }
  float centre[2];
  if (!floats(inputs.value(QStringLiteral("center")), 2, centre)) {
    return fault(kFile, "inputs.center is not [x, y]");
  }
  m.teachCentre = cv::Point2f(centre[0], centre[1]);
  std::vector<Circle> valves;
  std::vector<Circle> spokes;
  if (!circles(inputs.value(QStringLiteral("roi")), valves) || valves.empty()) {
    return fault(kFile, "inputs.roi holds no valve circle");
  }
  if (!circles(inputs.value(QStringLiteral("barRoi")), spokes) || spokes.empty()) {
    return fault(kFile, "inputs.barRoi holds no spoke circle");
  }
  // The plug-in's choice: the smallest valve circle (first of equals), the first spoke circle.
  Circle valve = valves.front();
  for (const Circle& c : valves) {
    if (c.radius < valve.radius) {
      valve = c;
    }
  }
  const Circle& spoke = spokes.front();
  m.valveCentre = valve.centre;
  m.valveRadius = valve.radius;
  m.spokeCentre = spoke.centre;
  m.spokeRadius = spoke.radius;

  double valveDis = 0;
  double valveWidth = 0;
  if (!integer(outputs, "barNum", m.barNum) || !integer(outputs, "valveOffset", m.valveOffset) ||
      !integer(outputs, "withinOffset", m.withinOffset) || !number(outputs, "valveDis", valveDis) ||
      !number(outputs, "valveWidth", valveWidth)) {
    return fault(kFile, "outputs lack barNum, valveOffset, withinOffset, valveDis or valveWidth");
  }
  m.valveDis = static_cast<float>(valveDis);
  m.valveWidth = static_cast<float>(valveWidth);
  // The two background values are optional. Absent or not whole, they become 0 and the model is
  // still accepted, unlike the outputs above.
  if (!integer(inputs, "backgroundId", m.backgroundId)) {
    m.backgroundId = 0;
  }
  if (!integer(inputs, "backgroundThresh", m.backgroundThresh)) {
    m.backgroundThresh = 0;
  }
  int flagCircle = 0;
  if (integer(inputs, "flagCircle", flagCircle) && flagCircle >= 1) {
    return fault(kFile, "taught in spoke-only mode (flagCircle >= 1): no valve");
  }
  if (m.barNum < 1 || m.barNum > kAngleNum) {
    return fault(kFile, "barNum " + std::to_string(m.barNum) + " out of range 1..3600");
  }
  if (m.valveOffset < 0 || m.valveOffset >= kAngleNum || m.withinOffset < 0 ||
      m.withinOffset >= kAngleNum) {
    return fault(kFile, "valveOffset or withinOffset out of range 0..3599");
  }
  // Centres may lie outside the image, but only within twice width plus height of the origin: for
  // 640x480 that is 2240 pixels either way. The check comes before the centres are passed to
  // valveRing and roundToPixel, so those work on bounded coordinates.
  const double side = static_cast<double>(m.imageSize.width) + m.imageSize.height;
  const auto near = [side](cv::Point2f p) {
    return std::fabs(p.x) <= 2 * side && std::fabs(p.y) <= 2 * side;
  };
  if (!near(m.teachCentre) || !near(m.valveCentre) || !near(m.spokeCentre)) {
    return fault(kFile, "a centre lies far outside the " + sizeText(m.imageSize) + " image");
  }
  // The lower limits are written as negated comparisons so that a NaN would fail too. A spoke
  // radius of at least 0.5 gives a template at least one column wide, and the upper limits keep
  // the later conversions to int in range and the spoke template within one turn.
  if (!(m.valveRadius >= 1.f) || !(m.spokeRadius >= 0.5f) || m.valveRadius > side ||
      2.f * m.spokeRadius > static_cast<float>(kAngleNum)) {
    return fault(kFile, "valve or spoke radius out of range");
  }
  // Exact comparison works here because both values went through the same double to float
  // conversion, so equal numbers in the JSON stay equal.
  if (m.valveWidth != m.valveRadius) {
    return fault(kFile, "valveWidth does not match the valve circle of inputs.roi");
  }
  const Ring ring = valveRing(m.teachCentre, valve);
  // Allows 1 % of the distance, but no less than 0.01 pixel: at a distance of 150 the recorded
  // valveDis may be off by 1.5. A larger gap means that inputs and outputs do not belong together.
  if (!(std::fabs(ring.distance - m.valveDis) <= 0.01f * std::max(1.f, ring.distance))) {
    return fault(kFile, "valveDis does not match the centre and valve circle of inputs");
  }
  if (ring.innerRadius < 0) {
    return fault(kFile, "valve circle reaches over the centre (ring inner radius < 0)");
  }
  m.angleNum = kAngleNum;
  m.stripInnerRadius = ring.innerRadius;
  m.stripOuterRadius = ring.outerRadius;
  m.templateTopRow = kTemplateTopRow;
  // The angle is measured between whole pixels, so hub and spoke centre are both rounded first. At
  // 3600 columns a turn, 90 degrees is column 900.
  const cv::Point hub = roundToPixel(m.teachCentre);
  const float spokeAngle = pointAngle(hub, roundToPixel(m.spokeCentre));
  m.spokeColumn = spokeAngle / 360.f * static_cast<float>(kAngleNum);
  // The casts cut toward zero, and a template that crosses column 0 gets a negative start: offset
  // 20 with radius 25.5 gives -5.5 and so -5. Code using these columns has to wrap them round the
  // strip.
  m.valveTemplateX = static_cast<int>(static_cast<float>(m.valveOffset) - m.valveRadius);
  m.barTemplateX = static_cast<int>(m.spokeColumn - m.spokeRadius);
  return std::nullopt;
}

// Reads one PNG or TIFF, cheapest refusals first: file size, header, dimensions, PNG damage, and
// only then the decoder. Callers compare the decoded size with the exact one they expect;
// `maxSize` is only a ceiling.
std::optional<Fault> ModelReader::readImage(const char* file, cv::Size maxSize, int type,
                                            cv::Mat& out) const {
  std::string cause;
  const std::optional<QByteArray> bytes = readRegularFile(path(file), kMaxImageFileBytes, cause);
  if (!bytes) {
    return fault(file, cause);
  }
  // Every size the decoder will allocate for is known before it starts.
  const bool png = QByteArray(file).endsWith(".png");
  ImageHeader header;
  if (!(png ? readPngHeader(*bytes, kMaxModelFilePixels, header, cause)
            : readTiffHeader(*bytes, kMaxModelFilePixels, header, cause))) {
    return fault(file, cause);
  }
  if (header.size.width > maxSize.width || header.size.height > maxSize.height) {
    return fault(file, "size " + sizeText(header.size) + " larger than " + sizeText(maxSize));
  }
  // libpng would print its own complaint about a cut or damaged file before failing.
  const QString damage = png ? pngDamage(*bytes, kMaxModelFilePixels) : QString();
  if (!damage.isEmpty()) {
    return fault(file, damage.toStdString());
  }
  try {
    out = decodeImageBytes(reinterpret_cast<const unsigned char*>(bytes->constData()),
                           static_cast<size_t>(bytes->size()), cv::IMREAD_UNCHANGED);
  } catch (const cv::Exception&) {
    // Releasing the matrix sends a decoder exception down the same path as a decoder that returns
    // an empty image.
    out.release();
  }
  if (out.empty()) {
    return fault(file, "cannot be decoded");
  }
  // IMREAD_UNCHANGED keeps the file's own depth and channels, so a colour or 16-bit file shows up
  // here and is refused instead of being converted unnoticed.
  if (out.type() != type) {
    return fault(file,
                 "type " + cv::typeToString(out.type()) + ", expected " + cv::typeToString(type));
  }
  // The earlier test trusted the header; this one measures what the decoder really produced.
  if (out.cols > maxSize.width || out.rows > maxSize.height) {
    return fault(file, "size " + sizeText(out.size()) + " larger than " + sizeText(maxSize));
  }
  return std::nullopt;
}

std::optional<Fault> ModelReader::readTemplates(TaughtModel& m) const {
  // Both radii are rows of the strip, hence the + 1: inner 100 and outer 150 make 51 rows.
  const int stripRows = m.stripOuterRadius - m.stripInnerRadius + 1;
  const cv::Size strip(kAngleNum, stripRows);
  // Both templates are cut kTemplateTopRow rows down, one valve diameter high.
  const int height = static_cast<int>(2.f * m.valveRadius);
  const cv::Size valveSize(static_cast<int>(2.f * m.valveRadius), height);
  const cv::Size barSize(static_cast<int>(2.f * m.spokeRadius), height);
  // With radius 20 the templates end 30 + 40 = 70 rows down, so the strip needs at least 70. The
  // spoke template's width is not tested, as readNumbers has already limited it to one turn.
  if (m.templateTopRow + height > stripRows || valveSize.width > kAngleNum) {
    return fault("result.json", "templates would be larger than the strip " + sizeText(strip));
  }
  if (auto f = readImage("valveTemplate.png", strip, CV_8UC1, m.valveTemplate)) {
    return f;
  }
  if (m.valveTemplate.size() != valveSize) {
    return fault("valveTemplate.png", "size " + sizeText(m.valveTemplate.size()) +
                                          ", the valve circle gives " + sizeText(valveSize));
  }
  if (auto f = readImage("barTemplate.png", strip, CV_8UC1, m.barTemplate)) {
    return f;
  }
  if (m.barTemplate.size() != barSize) {
    return fault("barTemplate.png", "size " + sizeText(m.barTemplate.size()) +
                                        ", the spoke circle gives " + sizeText(barSize));
  }
  return std::nullopt;
}

std::optional<Fault> ModelReader::readModelImages(TaughtModel& m) const {
  // A dangling link counts as there: it is refused as missing, not taken for classification off.
  const auto there = [this](const char* file) {
    const QFileInfo info(path(file));
    return info.exists() || info.isSymLink();
  };
  const bool hasBase = there("baseImage.tiff");
  const bool hasWeight = there("weightMat.tiff");
  // Classification counts as off only when both files are absent. With just one of them there, the
  // loop below asks for both and refuses the model over the missing one.
  if (!hasBase && !hasWeight) {
    readTeachImage(m);  // classification was off: the teach image stands in
    return std::nullopt;
  }
  for (const char* file : {"baseImage.tiff", "weightMat.tiff"}) {
    // The first letter picks the destination, so a file added to this list needs a selection of
    // its own.
    cv::Mat& out = file[0] == 'b' ? m.baseImage : m.weightMat;
    if (auto f = readImage(file, m.imageSize, CV_32FC1, out)) {
      return f;
    }
    if (!finiteImage(out)) {
      return fault(file, "holds values that are not finite");
    }
  }
  if (m.baseImage.size() != m.weightMat.size()) {
    return fault("weightMat.tiff", "size " + sizeText(m.weightMat.size()) +
                                       " differs from baseImage.tiff " +
                                       sizeText(m.baseImage.size()));
  }
  return std::nullopt;
}

// image.png is the run's display image: the camera image with the teach
// circles drawn in colour over it. The marks are the pixels whose channels
// differ this much; they take the median of their neighbourhood.
constexpr int kMarkChannelSpread = 48;
// Largest teach image decoded for it (a 16 MP camera, 48 MB of colour pixels):
// a larger one is passed over, and the model is located by its templates.
constexpr int64_t kMaxTeachImagePixels = 16'000'000;

// Returns no Fault on purpose of its contract: whatever goes wrong, workingTeachImage stays empty
// and the model is still accepted.
void ModelReader::readTeachImage(TaughtModel& m) const {
  std::string cause;
  const std::optional<QByteArray> bytes =
      readRegularFile(path("image.png"), kMaxImageFileBytes, cause);
  ImageHeader header;
  if (!bytes || !readPngHeader(*bytes, kMaxTeachImagePixels, header, cause) ||
      header.size != m.imageSize) {
    return;  // no teach image: the model is located by its templates alone
  }
  cv::Mat colour;
  try {
    colour = decodeImageBytes(reinterpret_cast<const unsigned char*>(bytes->constData()),
                              static_cast<size_t>(bytes->size()), cv::IMREAD_COLOR);
  } catch (const cv::Exception&) {
    return;
  }
  if (colour.size() != m.imageSize || colour.type() != CV_8UC3) {
    return;
  }
  cv::Mat gray, lo, hi, marks, median;
  cv::cvtColor(colour, gray, cv::COLOR_BGR2GRAY);
  std::vector<cv::Mat> planes;
  cv::split(colour, planes);
  // Per-pixel minimum and maximum over the three channels. Gray pixels have nearly equal channels,
  // drawn colour does not: (40, 200, 60) spreads by 160 and is marked, (120, 125, 118) by 7 and is
  // kept. A spread of exactly 48 is kept too.
  lo = cv::min(cv::min(planes[0], planes[1]), planes[2]);
  hi = cv::max(cv::max(planes[0], planes[1]), planes[2]);
  marks = hi - lo > kMarkChannelSpread;
  // An empty kernel means 3x3, so the mask grows by one pixel all round and takes in the edges of
  // the marks, where colour and gray may blend below the threshold.
  cv::dilate(marks, marks, cv::Mat());
  // The median is taken over 5x5 pixels into a separate image, and only masked pixels are copied
  // back; the rest of the picture keeps its detail.
  cv::medianBlur(gray, median, 5);
  median.copyTo(gray, marks);
  // The teach run's own working scale: all a stand-in for its cut-out needs.
  m.workingTeachImage = atTeachRunWorkingWidth(gray);
}

// The reasons of an NG self-test verdict result.json records, at most a line
// of them; empty for an OK verdict or none (an older model).
std::string selfTestNgOf(const QJsonObject& root) {
  const QJsonValue verdict = root.value(QStringLiteral("selfTest"));
  // A verdict without a boolean "ok" counts as OK here but as not passed in selfTestFlagOf. Such a
  // model ends up with no NG reasons and selfTestPassed false.
  if (!verdict.isObject() || verdict.toObject().value(QStringLiteral("ok")).toBool(true)) {
    return {};
  }
  QStringList reasons;
  for (const QJsonValue& r : verdict.toObject().value(QStringLiteral("reasons")).toArray()) {
    reasons << r.toString();
  }
  const QString error = verdict.toObject().value(QStringLiteral("error")).toString();
  if (!error.isEmpty()) {
    reasons << QStringLiteral("not made: ") + error;
  }
  // An NG verdict that lists no reason and no error still yields "NG", since an empty string would
  // read as OK.
  const QString line =
      reasons.isEmpty() ? QStringLiteral("NG") : reasons.join(QStringLiteral("; "));
  // The cut counts UTF-16 units, so the UTF-8 result can be longer than 300 bytes.
  return line.left(300).toStdString();
}

// True only where result.json records a self-test verdict whose `key` is true
// ("ok": passed; "valveShown").
bool selfTestFlagOf(const QJsonObject& root, const QString& key) {
  const QJsonValue verdict = root.value(QStringLiteral("selfTest"));
  return verdict.isObject() && verdict.toObject().value(key).toBool(false);
}

// The valve point the self-test recorded on the teach image: two finite
// numbers on the image, else none (an older model, or an edited file).
std::optional<cv::Point2d> teachValvePointOf(const QJsonObject& root, cv::Size imageSize) {
  // Each missing or mistyped level falls back to an empty object or array, so any gap in the chain
  // ends as a size other than 2 below.
  const QJsonArray a = root.value(QStringLiteral("selfTest"))
                           .toObject()
                           .value(QStringLiteral("teachValvePoint"))
                           .toArray();
  if (a.size() != 2 || !a.at(0).isDouble() || !a.at(1).isDouble()) {
    return std::nullopt;
  }
  const cv::Point2d p(a.at(0).toDouble(), a.at(1).toDouble());
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || p.x < 0 || p.y < 0 ||
      p.x > imageSize.width - 1 || p.y > imageSize.height - 1) {
    return std::nullopt;
  }
  return p;
}

std::optional<Fault> ModelReader::read(TaughtModel& m) {
  QJsonObject root;
  if (auto f = readJson(root)) {
    return f;
  }
  if (auto f = readImageSize(root, m)) {
    return f;
  }
  if (auto f = readNumbers(root, m)) {
    return f;
  }
  // The self-test fields cannot refuse a model; absent or odd values just give their defaults.
  // They follow readImageSize because the valve point is checked against imageSize.
  m.selfTestNg = selfTestNgOf(root);
  m.selfTestPassed = selfTestFlagOf(root, QStringLiteral("ok"));
  m.selfTestValveShown = selfTestFlagOf(root, QStringLiteral("valveShown"));
  m.teachValvePoint = teachValvePointOf(root, m.imageSize);
  if (auto f = readTemplates(m)) {
    return f;
  }
  if (auto f = readModelImages(m)) {
    return f;
  }
  // Runs last and yields no Fault: a view that is passed over leaves a line in viewsSkipped and
  // the model still loads.
  m.views = readTaughtViews(dir_.path(), m.imageSize, m.viewsSkipped);
  return std::nullopt;
}

bool validUtf8(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  for (size_t i = 0; i < n;) {
    const unsigned c = p[i];
    int follow = 0;
    unsigned least = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      follow = 1;
      least = 0x80;
    } else if ((c & 0xf0) == 0xe0) {
      follow = 2;
      least = 0x800;
    } else if ((c & 0xf8) == 0xf0) {
      follow = 3;
      least = 0x10000;
    } else {
      return false;
    }
    // Strips the length marker from the lead byte: the mask is 0x1f, 0x0f or 0x07 for one, two or
    // three following bytes. For e2 82 ac the code goes 0x2, 0x82, 0x20ac, which is above the
    // least value 0x800 for three bytes. c0 80 gives 0, below 0x80, and is refused as overlong.
    unsigned code = c & (0x3fu >> follow);
    for (int k = 1; k <= follow; ++k) {
      // The length test must come first, as it keeps a sequence cut off at the end of the string
      // from being read past it.
      if (i + k >= n || (p[i + k] & 0xc0) != 0x80) {
        return false;
      }
      code = code << 6 | (p[i + k] & 0x3f);
    }
    // Overlong forms, surrogates and code points beyond Unicode are no UTF-8.
    if (code < least || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff) {
      return false;
    }
    i += follow + 1;
  }
  return true;
}

// A name for a log line: printable ASCII and valid UTF-8 kept, every other byte as \xNN.
std::string escapedName(const std::string& raw) {
  // A valid name keeps its non-ASCII letters and its backslashes; only control characters are
  // escaped, so that a newline in a name cannot split a log line.
  if (validUtf8(raw)) {
    std::string out;
    for (const char ch : raw) {
      const auto c = static_cast<unsigned char>(ch);
      if (c < 0x20 || c == 0x7f) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        out += hex;
      } else {
        out += ch;
      }
    }
    return out;
  }
  std::string out;
  for (const char ch : raw) {
    const auto c = static_cast<unsigned char>(ch);
    // Once a name is invalid, bytes of its intact multi-byte letters are escaped as well. A
    // backslash becomes \x5c, so that it cannot be mistaken for the start of an escape.
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += ch;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

const char* kindText(std::filesystem::file_type type) {
  switch (type) {
    case std::filesystem::file_type::fifo:
      return "a named pipe";
    case std::filesystem::file_type::socket:
      return "a socket";
    case std::filesystem::file_type::block:
    case std::filesystem::file_type::character:
      return "a device";
    case std::filesystem::file_type::not_found:
      return "a link to nothing";
    default:
      return "no folder";
  }
}

}  // namespace

cv::Mat atTeachRunWorkingWidth(const cv::Mat& gray) {
  // A 1280x1024 image gives 1024 * 416 / 1280 = 332.8, so 333 rows. The floor of 1 serves very
  // flat images, whose row count would round to 0 and make resize fail. `gray` must not be empty,
  // since its width is the divisor.
  const int rows = std::max(1, static_cast<int>(std::lround(static_cast<double>(gray.rows) *
                                                            kTeachRunWorkingWidth / gray.cols)));
  cv::Mat out;
  cv::resize(gray, out, cv::Size(kTeachRunWorkingWidth, rows), 0, 0, cv::INTER_LINEAR);
  return out;
}

bool loadTaughtModel(const std::string& folder, TaughtModel& model, std::string& error) {
  const QString dir = QString::fromStdString(folder);
  if (!QFileInfo(dir).isDir()) {
    error = folder + ": not a folder";
    return false;
  }
  TaughtModel m;
  m.folder = folder;
  m.name = QDir(dir).dirName().toStdString();
  std::optional<Fault> f;
  // OpenCV's exceptions and std::bad_alloc both derive from std::exception, so a failed allocation
  // also ends as an error line. The file is not known at that point, hence the "?".
  try {
    f = ModelReader(dir).read(m);
  } catch (const std::exception& e) {
    f = Fault{"?", e.what()};
  }
  if (f) {
    error = f->file + ": " + f->cause;
    return false;
  }
  model = std::move(m);
  return true;
}

bool listModelLibrary(const std::string& library, std::vector<LibraryEntry>& entries,
                      std::string& error) {
  namespace fs = std::filesystem;
  entries.clear();
  std::error_code ec;
  const fs::path root = fs::u8path(library);
  if (!fs::is_directory(root, ec)) {
    error = library + ": not a folder";
    return false;
  }
  fs::directory_iterator it(root, ec);
  // The error_code overloads report trouble through `ec` instead of throwing. A failed step ends
  // the loop, and the test after it then discards the partial list.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    LibraryEntry entry;
    std::string raw;
    try {
      raw = it->path().filename().u8string();
    } catch (const std::exception&) {
      raw = "?";  // a Windows name of broken UTF-16
      entry.skip = "name cannot be decoded, skipped";
    }
    entry.name = escapedName(raw);
    if (entry.skip.empty() && !validUtf8(raw)) {
      entry.skip = "name is not valid UTF-8, skipped";
    }
    // The entry's own type comes with the listing; only a link costs a stat to follow.
    std::error_code statError;
    // A failed status query is not tested separately: it yields a type that is neither regular
    // file nor folder, so the entry is skipped with kindText's wording.
    fs::file_status status = it->symlink_status(statError);
    if (fs::is_symlink(status)) {
      status = it->status(statError);
    }
    // Comes before `skip` is consulted, so a plain file is passed over silently even when its name
    // is broken.
    if (fs::is_regular_file(status)) {
      continue;  // a note or a job file beside the models
    }
    if (entry.skip.empty() && !fs::is_directory(status)) {
      entry.skip = std::string(kindText(status.type())) + ", not a model folder";
    }
    if (entry.skip.empty()) {
      // Built from the native file name, not from entry.name, whose escapes would no longer name
      // the folder on disk.
      entry.path = (fs::path(root) / it->path().filename()).u8string();
    }
    entries.push_back(std::move(entry));
  }
  if (ec) {
    error = library + ": cannot be listed";
    entries.clear();
    return false;
  }
  // Directory listings come in no fixed order. std::string compares its chars as unsigned, so
  // names starting with a non-ASCII letter sort after the ASCII ones.
  std::sort(entries.begin(), entries.end(),
            [](const LibraryEntry& a, const LibraryEntry& b) { return a.name < b.name; });
  return true;
}

void forEachIndexInParallel(int count, int threads, const std::function<void(int)>& fn) {
  std::atomic<int> next{0};
  std::mutex failureMutex;
  std::exception_ptr failure;
  // An exception (a failed allocation above all) must not leave a worker
  // thread: that terminates the host. The first one stops the rest and is
  // thrown again on the calling thread once every worker has been joined.
  const auto work = [&] {
    try {
      // The shared counter hands each index to exactly one worker, so a slow item holds up only
      // its own thread. `fn` runs on several threads at once and must cope with that.
      for (int i = next++; i < count; i = next++) {
        fn(i);
      }
    } catch (...) {
      // Moving the counter to the end makes the other workers stop at their next fetch; items
      // already begun still run to completion.
      next = count;
      std::lock_guard<std::mutex> lock(failureMutex);
      if (!failure) {
        failure = std::current_exception();
      }
    }
  };
  std::vector<std::thread> pool;
  // The caller is one of the workers, hence the - 1. Eight threads for three items start two
  // extra; a count of 0 gives -1, so none are started and work() finds nothing to do.
  const int extra = std::min(std::max(threads, 1), count) - 1;
  for (int t = 0; t < extra; ++t) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the others carry on
    }
  }
  work();
  // The workers use this function's locals by reference, so they must all be joined before it
  // returns or throws. Joining also makes `failure` readable without the lock.
  for (std::thread& t : pool) {
    t.join();
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
}

bool loadLibraryEntry(const LibraryEntry& entry, TaughtModel& model, std::string& refusal) {
  if (!entry.skip.empty()) {
    refusal = entry.name + ": " + entry.skip;
    return false;
  }
  // Named once: loadTaughtModel's own "not a folder" line carries the whole path.
  if (!QFileInfo(QString::fromStdString(entry.path)).isDir()) {
    refusal = entry.name + ": not a folder";
    return false;
  }
  std::string why;
  if (!loadTaughtModel(entry.path, model, why)) {
    // `why` already starts with the file, so the line reads like "<name>/result.json: not a JSON
    // object".
    refusal = entry.name + "/" + why;
    return false;
  }
  return true;
}

int loadThreads() {
  // hardware_concurrency may return 0 when the count is unknown, which the lower bound turns into
  // one thread. A 32-core machine gets 8.
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
}

std::vector<TaughtModel> loadModelLibrary(const std::string& library,
                                          std::vector<std::string>& errors) {
  std::vector<LibraryEntry> entries;
  std::string error;
  if (!listModelLibrary(library, entries, error)) {
    errors.push_back(error);
    return {};
  }
  // Both vectors get their full size before any thread starts. Each worker then writes only the
  // slots of its own index, so no lock is needed.
  std::vector<std::optional<TaughtModel>> loaded(entries.size());
  std::vector<std::string> refusals(entries.size());
  forEachIndexInParallel(static_cast<int>(entries.size()), loadThreads(), [&](int i) {
    TaughtModel model;
    if (loadLibraryEntry(entries[i], model, refusals[i])) {
      loaded[i] = std::move(model);
    }
  });
  std::vector<TaughtModel> models;
  // Walks the slots in listing order on one thread, so models and errors both come out sorted by
  // name, and each entry yields either a model or one refusal.
  for (size_t i = 0; i < entries.size(); ++i) {
    if (loaded[i]) {
      models.push_back(std::move(*loaded[i]));
    } else {
      errors.push_back(refusals[i]);
    }
  }
  return models;
}

}  // namespace hubvalve
