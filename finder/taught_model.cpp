/*
 * Loads a teach run's output folder into a TaughtModel and refuses it with one line when a file or
 * number does not fit. The reader parses result.json, settles the camera image size, checks the
 * numbers against each other and derives the strip geometry, then loads the templates and the
 * optional float images against sizes that follow from those numbers. Each step relies on fields
 * filled by the earlier ones, so their order matters. The first fault ends the load, and the
 * caller's model is replaced only after the last step. Loading a library repeats this for its
 * sub-folders and collects the refusals.
 */
#include "finder/taught_model.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include "locator/angular_crop.h"
#include "locator/valve_geometry.h"

namespace hubvalve {
namespace {

// The plug-in's strip: 3600 columns a turn, templates from this row down.
constexpr int kAngleNum = 3600;
constexpr int kTemplateTopRow = 30;
// Files far larger than any teach output are refused before they are read.
constexpr qint64 kMaxJsonBytes = 16 << 20;
constexpr qint64 kMaxImageFileBytes = 512LL << 20;

// A refusal: the file (relative to the model folder) and what is wrong with it.
struct Fault {
  // Holds "?" when an exception, rather than a check, ended the load.
  std::string file;
  std::string cause;
};

// Keeps nothing but the folder; results pass from step to step in the TaughtModel. An empty
// optional means the step succeeded, a Fault means the model is refused and its fields may be half
// filled.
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

  QString path(const char* file) const { return dir_.filePath(QLatin1String(file)); }

  QDir dir_;
};

Fault fault(const char* file, std::string cause) {
  return Fault{file, std::move(cause)};
}

std::string sizeText(cv::Size s) {
  return std::to_string(s.width) + "x" + std::to_string(s.height);
}

// The size is tested before readAll, so an oversized file is not pulled into memory. readAll has
// no failure result of its own, which is why error() is asked afterwards. An empty file comes back
// as empty bytes and is left to the format checks of the callers.
std::optional<QByteArray> readFile(const QString& path, qint64 maxBytes, std::string& cause) {
  QFile file(path);
  if (!file.exists()) {
    cause = "missing";
    return std::nullopt;
  }
  if (!file.open(QIODevice::ReadOnly)) {
    cause = "cannot be read";
    return std::nullopt;
  }
  if (file.size() > maxBytes) {
    cause = "too large (" + std::to_string(file.size()) + " bytes)";
    return std::nullopt;
  }
  QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    cause = "cannot be read";
    return std::nullopt;
  }
  return bytes;
}

// Each byte is widened to unsigned before the shift, since a byte of 0x80 or more shifted by 24
// would not fit a signed int. The bytes 00 00 0E 10 give 14 * 256 + 16 = 3600.
uint32_t bigEndian32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Width and height from a PNG's header, without decoding it.
std::optional<cv::Size> pngSize(const QByteArray& bytes) {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
  // 24 bytes cover the signature (8), the chunk's length and type (4 each), and the width and
  // height read below at offsets 16 and 20.
  if (bytes.size() < 24 || std::memcmp(bytes.constData(), kSignature, 8) != 0 ||
      std::memcmp(bytes.constData() + 12, "IHDR", 4) != 0) {
    return std::nullopt;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
  const uint32_t w = bigEndian32(p + 16);
  const uint32_t h = bigEndian32(p + 20);
  // Compared while still unsigned, because a value above int's range could turn negative in the
  // cast. An oversized image is reported as one past the limit on both sides, which readImageSize
  // refuses.
  if (w > uint32_t(kMaxModelImageSide) || h > uint32_t(kMaxModelImageSide)) {
    return cv::Size(kMaxModelImageSide + 1, kMaxModelImageSide + 1);
  }
  return cv::Size(static_cast<int>(w), static_cast<int>(h));
}

// Width and height from the first directory of a TIFF, without decoding it.
std::optional<cv::Size> tiffSize(const QByteArray& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
  const qint64 n = bytes.size();
  if (n < 8) {
    return std::nullopt;
  }
  const bool little = p[0] == 'I' && p[1] == 'I';
  if (!little && !(p[0] == 'M' && p[1] == 'M')) {
    return std::nullopt;
  }
  // These readers do no bounds check. The length tests before each use keep them inside the
  // buffer, so a new read needs its own test.
  const auto u16 = [&](qint64 at) -> uint32_t {
    return little ? uint32_t(p[at]) | uint32_t(p[at + 1]) << 8
                  : uint32_t(p[at]) << 8 | uint32_t(p[at + 1]);
  };
  const auto u32 = [&](qint64 at) -> uint32_t {
    return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
  };
  // 42 is the number that marks a classic TIFF in either byte order.
  if (u16(2) != 42) {
    return std::nullopt;
  }
  // Held in 64 bits so that the sums below cannot wrap, even for an offset near 4294967295.
  const qint64 ifd = u32(4);
  if (ifd + 2 > n) {
    return std::nullopt;
  }
  const qint64 entries = u16(ifd);
  // An entry takes 12 bytes. With this test passed, the reads in the loop, which end at most at
  // byte 12 of an entry, stay inside the file.
  if (ifd + 2 + entries * 12 > n) {
    return std::nullopt;
  }
  int64_t width = -1;
  int64_t height = -1;
  for (qint64 e = 0; e < entries; ++e) {
    const qint64 at = ifd + 2 + e * 12;
    // Tags 256 and 257 are the image's width and height. Should a tag appear twice, the later
    // entry counts.
    const uint32_t tag = u16(at);
    // A SHORT sits in the first two bytes of the value field in both byte orders, so it is read at
    // the same offset as a LONG. Another type gives -1 and ends in a refusal below.
    const uint32_t type = u16(at + 2);
    if (tag != 256 && tag != 257) {
      continue;
    }
    // SHORT (3) or LONG (4), one value stored in place.
    const int64_t value = type == 3 ? u16(at + 8) : type == 4 ? u32(at + 8) : -1;
    (tag == 256 ? width : height) = value;
  }
  if (width < 0 || height < 0) {
    return std::nullopt;
  }
  // Cuts a LONG to one past the side limit so that it fits an int and still reads as too large.
  const auto side = [](int64_t v) {
    return static_cast<int>(std::min<int64_t>(v, kMaxModelImageSide + 1));
  };
  return cv::Size(side(width), side(height));
}

// The second argument asks checkRange to return false instead of throwing. It fails on NaN and on
// infinities.
bool finiteImage(const cv::Mat& m) {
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

// JSON numbers arrive as doubles, so 3.0 passes and 3.5 does not. The 1e9 limit keeps the cast
// inside int's range. On failure out keeps its old value.
bool integer(const QJsonObject& o, const char* key, int& out) {
  double d = 0;
  if (!number(o, key, d) || d != std::floor(d) || std::fabs(d) > 1e9) {
    return false;
  }
  out = static_cast<int>(d);
  return true;
}

// The array must have exactly count elements. On failure the first elements of out may already be
// written, so callers must not use it then.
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
    // The sign of a radius is dropped: [10, 20, -5] is a circle of radius 5.
    circle.radius = std::fabs(xyr[2]);
    out.push_back(circle);
  }
  return true;
}

std::optional<Fault> ModelReader::readJson(QJsonObject& root) const {
  std::string cause;
  const std::optional<QByteArray> bytes = readFile(path("result.json"), kMaxJsonBytes, cause);
  if (!bytes) {
    return fault("result.json", cause);
  }
  QJsonParseError parse{};
  const QJsonDocument doc = QJsonDocument::fromJson(*bytes, &parse);
  if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
    return fault("result.json", "not a JSON object");
  }
  root = doc.object();
  // A missing or non-boolean result counts as false, so only an explicit true lets the model
  // through.
  if (!root.value(QStringLiteral("result")).toBool(false)) {
    return fault("result.json", "the teach run did not succeed (result is not true)");
  }
  return std::nullopt;
}

std::optional<Fault> ModelReader::readImageSize(const QJsonObject& root, TaughtModel& m) const {
  const QJsonValue declared = root.value(QStringLiteral("imageSize"));
  cv::Size size;
  // Only an absent key takes the fallback to image.png. A key that is there but malformed is
  // refused.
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
    const std::optional<QByteArray> bytes = readFile(path("image.png"), kMaxImageFileBytes, cause);
    if (!bytes) {
      return fault("image.png", cause + " (and result.json has no imageSize)");
    }
    const std::optional<cv::Size> header = pngSize(*bytes);
    if (!header) {
      return fault("image.png", "not a PNG image");
    }
    size = *header;
  }
  // Tests both sources alike. A declared size clamped to -1 or 1e9 above is refused here.
  if (size.width < 1 || size.height < 1 || size.width > kMaxModelImageSide ||
      size.height > kMaxModelImageSide) {
    return fault("result.json", "image size " + sizeText(size) + " out of range");
  }
  m.imageSize = size;
  return std::nullopt;
}

std::optional<Fault> ModelReader::readNumbers(const QJsonObject& root, TaughtModel& m) const {
  const char* kFile = "result.json";
  const QJsonObject inputs = root.value(QStringLiteral("inputs")).toObject();
  const QJsonObject outputs = root.value(QStringLiteral("outputs")).toObject();
  // toObject gives an empty object for a missing key or a wrong type, so these are caught together
  // with an empty one.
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
  // The background values are optional: when absent or not whole numbers they become 0 instead of
  // refusing the model.
  if (!integer(inputs, "backgroundId", m.backgroundId)) {
    m.backgroundId = 0;
  }
  if (!integer(inputs, "backgroundThresh", m.backgroundThresh)) {
    m.backgroundThresh = 0;
  }
  int flagCircle = 0;
  // A model without flagCircle passes, as does one where it is 0.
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
  // The bound grows with the image: 4000x3000 gives a side of 7000, so coordinates may reach 14000
  // either way. With the largest allowed image that is 262144, which leaves the later conversions
  // to int well within range.
  const double side = static_cast<double>(m.imageSize.width) + m.imageSize.height;
  const auto near = [side](cv::Point2f p) {
    return std::fabs(p.x) <= 2 * side && std::fabs(p.y) <= 2 * side;
  };
  if (!near(m.teachCentre) || !near(m.valveCentre) || !near(m.spokeCentre)) {
    return fault(kFile, "a centre lies far outside the " + sizeText(m.imageSize) + " image");
  }
  // The lower limits keep the template sizes from truncating to zero: a spoke radius of 0.5 still
  // gives a patch one column wide. The last test keeps the spoke patch within one turn of the
  // strip.
  if (!(m.valveRadius >= 1.f) || !(m.spokeRadius >= 0.5f) || m.valveRadius > side ||
      2.f * m.spokeRadius > static_cast<float>(kAngleNum)) {
    return fault(kFile, "valve or spoke radius out of range");
  }
  // An exact comparison works because both values are JSON numbers narrowed to float in the same
  // way.
  if (m.valveWidth != m.valveRadius) {
    return fault(kFile, "valveWidth does not match the valve circle of inputs.roi");
  }
  const Ring ring = valveRing(m.teachCentre, valve);
  // The allowed difference is one percent of the distance, 5 pixels at 500, and does not shrink
  // below 0.01 pixel when the circle lies close to the centre. The negated form refuses a NaN as
  // well.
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
  // Hub and spoke centre are both rounded to whole pixels before the angle is taken, so the column
  // can differ slightly from one computed with the unrounded positions.
  const cv::Point hub = roundToPixel(m.teachCentre);
  const float spokeAngle = pointAngle(hub, roundToPixel(m.spokeCentre));
  // Ten columns make a degree, so a spoke at 90 degrees lies at column 900.
  m.spokeColumn = spokeAngle / 360.f * static_cast<float>(kAngleNum);
  m.valveTemplateX = static_cast<int>(static_cast<float>(m.valveOffset) - m.valveRadius);
  // The cast drops the fraction towards zero and nothing wraps round the turn: column 10 with
  // radius 25.5 gives -15.
  m.barTemplateX = static_cast<int>(m.spokeColumn - m.spokeRadius);
  return std::nullopt;
}

// maxSize is an upper limit only; a caller that needs an exact size compares it afterwards. When a
// check after decoding fails, out still holds the refused image.
std::optional<Fault> ModelReader::readImage(const char* file, cv::Size maxSize, int type,
                                            cv::Mat& out) const {
  std::string cause;
  const std::optional<QByteArray> bytes = readFile(path(file), kMaxImageFileBytes, cause);
  if (!bytes) {
    return fault(file, cause);
  }
  // The file's extension picks the header parser, so a TIFF stored under a .png name is refused.
  const bool png = QByteArray(file).endsWith(".png");
  const std::optional<cv::Size> header = png ? pngSize(*bytes) : tiffSize(*bytes);
  if (!header) {
    return fault(file, png ? "not a PNG image" : "not a TIFF image");
  }
  // Refused from the header alone, before the decoder allocates memory for the pixels.
  if (header->width > maxSize.width || header->height > maxSize.height) {
    return fault(file, "size " + sizeText(*header) + " larger than " + sizeText(maxSize));
  }
  try {
    // Wraps the file's bytes without copying them, so bytes must outlive raw. The const_cast only
    // satisfies the constructor; imdecode reads the buffer.
    const cv::Mat raw(1, bytes->size(), CV_8UC1, const_cast<char*>(bytes->constData()));
    // IMREAD_UNCHANGED keeps the stored depth and channels, so the type check below sees what the
    // file holds. A colour PNG is refused rather than turned to gray.
    out = cv::imdecode(raw, cv::IMREAD_UNCHANGED);
  } catch (const cv::Exception&) {
    out.release();
  }
  if (out.empty()) {
    return fault(file, "cannot be decoded");
  }
  if (out.type() != type) {
    return fault(file,
                 "type " + cv::typeToString(out.type()) + ", expected " + cv::typeToString(type));
  }
  // The decoder reads the file independently of the header parsers above, so its result is held to
  // the same limit.
  if (out.cols > maxSize.width || out.rows > maxSize.height) {
    return fault(file, "size " + sizeText(out.size()) + " larger than " + sizeText(maxSize));
  }
  return std::nullopt;
}

std::optional<Fault> ModelReader::readTemplates(TaughtModel& m) const {
  // Both end radii belong to the strip, hence the + 1: radii 100 to 199 make 100 rows.
  const int stripRows = m.stripOuterRadius - m.stripInnerRadius + 1;
  const cv::Size strip(kAngleNum, stripRows);
  // Both templates are cut kTemplateTopRow rows down, one valve diameter high.
  const int height = static_cast<int>(2.f * m.valveRadius);
  const cv::Size valveSize(static_cast<int>(2.f * m.valveRadius), height);
  const cv::Size barSize(static_cast<int>(2.f * m.spokeRadius), height);
  if (m.templateTopRow + height > stripRows || valveSize.width > kAngleNum) {
    return fault("result.json", "templates would be larger than the strip " + sizeText(strip));
  }
  if (auto f = readImage("valveTemplate.png", strip, CV_8UC1, m.valveTemplate)) {
    return f;
  }
  // readImage has only shown that the patch fits the strip. Here it must match the taught circle
  // to the pixel.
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
  const bool hasBase = QFileInfo::exists(path("baseImage.tiff"));
  const bool hasWeight = QFileInfo::exists(path("weightMat.tiff"));
  // The two files belong together. If just one is there, the loop below goes on and reports the
  // other as missing.
  if (!hasBase && !hasWeight) {
    return std::nullopt;  // classification was off
  }
  for (const char* file : {"baseImage.tiff", "weightMat.tiff"}) {
    // The first letter of the file name selects the field, so another file in this list would need
    // a new rule here.
    cv::Mat& out = file[0] == 'b' ? m.baseImage : m.weightMat;
    if (auto f = readImage(file, m.imageSize, CV_32FC1, out)) {
      return f;
    }
    if (!finiteImage(out)) {
      return fault(file, "holds values that are not finite");
    }
  }
  // Both images may be smaller than the camera image, but they must agree with each other.
  if (m.baseImage.size() != m.weightMat.size()) {
    return fault("weightMat.tiff", "size " + sizeText(m.weightMat.size()) +
                                       " differs from baseImage.tiff " +
                                       sizeText(m.baseImage.size()));
  }
  return std::nullopt;
}

// The order is fixed by what each step needs: the numbers are checked against imageSize, the
// templates against the radii and ring, the float images against imageSize again.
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
  if (auto f = readTemplates(m)) {
    return f;
  }
  return readModelImages(m);
}

}  // namespace

bool loadTaughtModel(const std::string& folder, TaughtModel& model, std::string& error) {
  const QString dir = QString::fromStdString(folder);
  if (!QFileInfo(dir).isDir()) {
    error = folder + ": not a folder";
    return false;
  }
  // Filled in place of the caller's model, so a refusal halfway leaves the caller's copy
  // untouched.
  TaughtModel m;
  m.folder = folder;
  m.name = QDir(dir).dirName().toStdString();
  std::optional<Fault> f;
  try {
    f = ModelReader(dir).read(m);
  } catch (const std::exception& e) {
    // Turns an exception from a step into an ordinary refusal, so that one bad folder does not
    // stop loadModelLibrary.
    f = Fault{"?", e.what()};
  }
  if (f) {
    error = f->file + ": " + f->cause;
    return false;
  }
  model = std::move(m);
  return true;
}

std::vector<TaughtModel> loadModelLibrary(const std::string& library,
                                          std::vector<std::string>& errors) {
  std::vector<TaughtModel> models;
  const QDir dir(QString::fromStdString(library));
  if (!dir.exists()) {
    errors.push_back(library + ": not a folder");
    return models;
  }
  // Without NoDotAndDotDot the library itself and its parent would be tried as models.
  const QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
  for (const QString& name : names) {
    // Model and error start fresh for each folder, so nothing carries over from the one before.
    TaughtModel model;
    std::string error;
    if (loadTaughtModel(dir.filePath(name).toStdString(), model, error)) {
      models.push_back(std::move(model));
    } else {
      // The error already starts with the file name, so the line reads like "wheelA/result.json:
      // not a JSON object".
      errors.push_back(name.toStdString() + "/" + error);
    }
  }
  return models;
}

}  // namespace hubvalve
