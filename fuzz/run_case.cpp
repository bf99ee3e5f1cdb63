/*
 * Turns fuzzer bytes or a seeded wheel recipe into one run of algEg and judges what it published.
 * decodeRunCase and wheelCase both fill a RunCase, which holds the picture as a recipe;
 * stageRunCase renders it and sets the host's inputs, and runCaseOnce runs a fresh object on them.
 * fingerprintOutputs and runOutcomeConsistent then read the calls recorded in the channel. Runs
 * share the backGround folder beside the program, so a QCoreApplication and
 * writeBackgroundFixtures must come first, as prepareFuzzProcess arranges.
 */
#include "fuzz/run_case.h"

#include "fuzz/fuzz_bytes.h"

#include "plugin/alg_eg.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QImage>
#include <QPointF>
#include <QSaveFile>
#include <QtGlobal>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace hubvalve {
namespace {

const int32_t kSpecialInts[] = {std::numeric_limits<int32_t>::min(),
                                std::numeric_limits<int32_t>::max(),
                                std::numeric_limits<int32_t>::min() + 1,
                                0,
                                -1,
                                1,
                                2,
                                7,
                                1800,
                                3599,
                                3600,
                                3601,
                                65536};

// Mostly a coordinate in or near an image of side `span`, sometimes a small signed value,
// sometimes one of the special values.
double decodeReal(ByteReader& in, int span) {
  const uint8_t kind = in.u8();
  if (kind < 176) {
    // Maps 0 to 65535 onto -0.25 to 1.25 times the span: a span of 640 gives -160 to 800, so
    // points just off the picture come up too.
    const double unit = in.u16() / 65535.0;
    return unit * span * 1.5 - span * 0.25;
  }
  if (kind < 216) {
    return static_cast<int8_t>(in.u8()) / 2.0;
  }
  constexpr size_t n = sizeof(kSpecialReals) / sizeof(kSpecialReals[0]);
  // The 40 kinds left wrap round the 18 special values, so each can be reached; kinds 216 and 234
  // both give the first.
  return kSpecialReals[(kind - 216) % n];
}

// What a host storing the value in a float list holds: out-of-range magnitudes as
// infinities (the plain cast would be undefined for them).
float storedAsFloat(double v) {
  // NaN needs its own test: it fails the comparison and would otherwise leave below as negative
  // infinity. 1e300 leaves as positive infinity.
  if (std::isnan(v) || std::fabs(v) <= std::numeric_limits<float>::max()) {
    return static_cast<float>(v);
  }
  return v > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
}

// Small counts, any 32-bit value, or the special values.
int32_t decodeInt(ByteReader& in) {
  const uint8_t kind = in.u8();
  if (kind < 128) {
    // One byte less 16 covers -16 to 239.
    return static_cast<int32_t>(in.u8()) - 16;
  }
  if (kind < 192) {
    return static_cast<int32_t>(in.u32());
  }
  constexpr size_t n = sizeof(kSpecialInts) / sizeof(kSpecialInts[0]);
  return kSpecialInts[(kind - 192) % n];
}

// An int input, now and then handed in as another kind of variant, as a host
// bound to the wrong output would.
QVariant decodeIntInput(ByteReader& in) {
  const uint8_t kind = in.u8();
  // Read before the kind is acted on, so the choice of variant does not shift the bytes that later
  // fields are read from.
  const int32_t value = decodeInt(in);
  if (kind < 224) {
    return QVariant(value);
  }
  switch (kind % 4) {
    case 0:
      // Multiplied as double, so the result can pass the int range without overflowing: 5000
      // becomes 5e9.
      return QVariant(static_cast<double>(value) * 1e6);
    case 1:
      return QVariant(QString::number(value));
    case 2:
      return QVariant(QStringLiteral("not a number"));
    default:
      return QVariant();
  }
}

QList<RoiShape> decodeRegion(ByteReader& in, int span) {
  QList<RoiShape> region;
  const int shapes = in.u8() % 3;
  for (int s = 0; s < shapes; ++s) {
    RoiShape shape;
    const uint8_t kind = in.u8();
    shape.shapeType = kind < 200 ? kRoiShapeCircle : kind % 5;
    static const int kParamCounts[] = {3, 3, 3, 3, 3, 0, 1, 2, 4, 6};
    // The count is drawn apart from the shape type, so a circle can arrive with too few or too
    // many parameters. Half of the entries are 3, the number circleRegion gives a circle.
    const int params = kParamCounts[in.u8() % 10];
    for (int p = 0; p < params; ++p) {
      shape.params << storedAsFloat(decodeReal(in, span));
    }
    region << shape;
  }
  return region;
}

HV_DETECTOR_ROI_DATA decodeRoi(ByteReader& in, int rows, int cols) {
  HV_DETECTOR_ROI_DATA roi;
  const int span = std::max(rows, cols);
  const int regions = in.u8() % 4;
  for (int r = 0; r < regions; ++r) {
    roi.regions << decodeRegion(in, span);
  }
  // Kinds below 232 give a mask of the picture's size, 232 to 243 one with a row too many, and
  // from 244 on the mask is left unset.
  const uint8_t matKind = in.u8();
  if (matKind < 232) {
    roi.regionMat = cv::Mat::zeros(rows, cols, CV_8UC1);
  } else if (matKind < 244) {
    roi.regionMat = cv::Mat::zeros(rows + 1, cols, CV_8UC1);
  }
  return roi;
}

QVariant decodeCenter(ByteReader& in, int span) {
  // Separate statements fix the order x, then y; as arguments of one call the two reads could
  // happen in either order.
  const double x = decodeReal(in, span);
  const double y = decodeReal(in, span);
  return in.u8() < 240 ? QVariant(QPointF(x, y)) : QVariant(QStringLiteral("1,2"));
}

// A bright wheel on the dark station of background fixture 1: the background
// branch keeps what is brighter than the station, so it finds the wheel's rim.
cv::Mat renderWheel(int rows, int cols, uint32_t seed) {
  const WheelLayout w = wheelLayout(rows, cols, seed);
  cv::Mat gray(rows, cols, CV_8UC1, cv::Scalar(30));
  cv::circle(gray, w.hub, w.radius, cv::Scalar(170), cv::FILLED);
  for (int k = 0; k < w.spokes; ++k) {
    const double a = 2.0 * CV_PI * k / w.spokes;
    // Picture rows grow downward, so the sine is subtracted to make angles run counter-clockwise,
    // as wheelLayout does for the valve.
    const cv::Point tip(w.hub.x + static_cast<int>(w.radius * 0.9 * std::cos(a)),
                        w.hub.y - static_cast<int>(w.radius * 0.9 * std::sin(a)));
    cv::line(gray, w.hub, tip, cv::Scalar(230), std::max(1, w.radius / 12));
  }
  // Drawn after the spokes, so a spoke crossing the valve does not cut it; the hub disc then
  // covers the inner ends of the spokes.
  cv::circle(gray, w.valve, w.valveRadius, cv::Scalar(255), cv::FILLED);
  cv::circle(gray, w.hub, std::max(1, w.radius / 6), cv::Scalar(90), cv::FILLED);
  return gray;
}

// Copies the tile once, then doubles the filled prefix: tens of megabytes stay quick.
void fillTiled(cv::Mat& image, const QByteArray& tile) {
  // Writes through one pointer, so the rows must be contiguous, as they are in the newly allocated
  // image renderPlain passes.
  uint8_t* bytes = image.ptr<uint8_t>();
  const size_t total = image.total() * image.elemSize();
  // With an empty tile the filled length would stay zero and the doubling loop would not end.
  if (tile.isEmpty()) {
    std::memset(bytes, 0, total);
    return;
  }
  size_t filled = std::min(total, static_cast<size_t>(tile.size()));
  std::memcpy(bytes, tile.constData(), filled);
  while (filled < total) {
    // Copying no more than is already filled keeps source and target apart, as memcpy requires. A
    // 3-byte tile in 10 bytes grows 3, 6, 10.
    const size_t chunk = std::min(filled, total - filled);
    std::memcpy(bytes + filled, bytes, chunk);
    filled += chunk;
  }
}

// Gray 8-bit content spread to the case's channel count and depth.
cv::Mat spreadGray(const cv::Mat& gray, int type) {
  std::vector<cv::Mat> planes(static_cast<size_t>(CV_MAT_CN(type)), gray);
  cv::Mat merged;
  cv::merge(planes, merged);
  cv::Mat out;
  // No scale factor is given: a gray of 170 stays 170 in 16-bit or float pictures and saturates to
  // 127 in signed 8-bit ones.
  merged.convertTo(out, CV_MAT_DEPTH(type));
  return out;
}

void appendRaw(QByteArray& out, const void* data, size_t size) {
  out.append(static_cast<const char*>(data), static_cast<int>(size));
}

void appendMat(QByteArray& out, const cv::Mat& mat) {
  const int header[] = {mat.type(), mat.dims, mat.rows, mat.cols, mat.empty() ? 1 : 0};
  appendRaw(out, header, sizeof(header));
  // OpenCV sets rows and cols to -1 beyond two dimensions, so such a matrix is recorded by its
  // header alone.
  if (mat.empty() || mat.dims != 2) {
    return;
  }
  // Row by row, because a view of a larger frame has bytes between its rows that are not its own.
  for (int r = 0; r < mat.rows; ++r) {
    appendRaw(out, mat.ptr(r), mat.cols * mat.elemSize());
  }
}

// Scanline padding is not part of the picture and may hold anything.
void appendImage(QByteArray& out, const QImage& image) {
  const int header[] = {static_cast<int>(image.format()), image.width(), image.height(),
                        image.isNull() ? 1 : 0};
  appendRaw(out, header, sizeof(header));
  // Pixels of an indexed picture are positions in this table, so the same pixels with another
  // table must give other bytes.
  const QVector<QRgb> table = image.colorTable();
  appendRaw(out, table.constData(), table.size() * sizeof(QRgb));
  // Bits per line rounded up to whole bytes: 10 pixels of 8 bits count 10 bytes, although Qt pads
  // that line to 12.
  const size_t lineBytes = (static_cast<size_t>(image.width()) * image.depth() + 7) / 8;
  for (int y = 0; y < image.height(); ++y) {
    appendRaw(out, image.constScanLine(y), lineBytes);
  }
}

}  // namespace

// Derives the whole geometry from size and seed, so renderWheel and wheelCase agree without
// handing it to each other. For 480 rows, 640 columns and seed 0x2a05 the hub is (322, 237), the
// radius 192, the spokes 8, and the valve sits at 42 degrees, at (429, 141) with radius 12.
WheelLayout wheelLayout(int rows, int cols, uint32_t seed) {
  WheelLayout w;
  w.hub = cv::Point(cols / 2 + static_cast<int>(seed % 7) - 3,
                    rows / 2 + static_cast<int>((seed >> 3) % 7) - 3);
  w.radius = std::max(1, std::min(rows, cols) * 2 / 5);
  w.spokes = 3 + static_cast<int>(seed % 6);
  const double va = 2.0 * CV_PI * ((seed >> 8) % 360) / 360.0;
  w.valve = cv::Point(w.hub.x + static_cast<int>(w.radius * 0.75 * std::cos(va)),
                      w.hub.y - static_cast<int>(w.radius * 0.75 * std::sin(va)));
  w.valveRadius = std::max(1, w.radius / 15);
  // The first spoke is drawn at angle zero, so a point straight right of the hub at 0.6 of the
  // radius lies on it whatever the spoke count.
  w.spokePoint = cv::Point(w.hub.x + static_cast<int>(w.radius * 0.6), w.hub.y);
  return w;
}

// Builds a case whose inputs agree with the picture: the regions, centre and spoke count come from
// the same wheelLayout that renderWheel will use. A change to the layout therefore moves both
// together.
RunCase wheelCase(int rows, int cols, int type, uint32_t seed) {
  const WheelLayout w = wheelLayout(rows, cols, seed);
  RunCase c;
  c.image.rows = rows;
  c.image.cols = cols;
  c.image.type = type;
  c.image.content = CaseImage::kWheel;
  c.image.seed = seed;
  // The id of the station picture that writeBackgroundFixtures stores as 1.BMP.
  c.recordId = 1;
  c.roi = circleRegion(static_cast<float>(w.valve.x), static_cast<float>(w.valve.y),
                       static_cast<float>(w.valveRadius + 4), rows, cols);
  // A tenth of the radius, but at least 4 pixels, so the region does not vanish on small pictures;
  // a radius of 192 gives 19.2.
  c.barRoi = circleRegion(static_cast<float>(w.spokePoint.x), static_cast<float>(w.spokePoint.y),
                          std::max(4.f, w.radius / 10.f), rows, cols);
  c.center = QPointF(w.hub.x, w.hub.y);
  c.barNum = w.spokes;
  c.flagCircle = 0;
  c.backgroundThresh = 15;
  c.ifClasify = 0;
  c.ibackground = 0;
  return c;
}

HV_DETECTOR_ROI_DATA circleRegion(float x, float y, float r, int rows, int cols) {
  RoiShape circle;
  circle.shapeType = kRoiShapeCircle;
  circle.params << x << y << r;
  HV_DETECTOR_ROI_DATA roi;
  roi.regions << QList<RoiShape>{circle};
  roi.regionMat = cv::Mat::zeros(rows, cols, CV_8UC1);
  return roi;
}

namespace {

cv::Mat renderPlain(const CaseImage& image) {
  switch (image.content) {
    case CaseImage::kConstant:
      return spreadGray(cv::Mat(image.rows, image.cols, CV_8UC1, cv::Scalar(image.seed % 256)),
                        image.type);
    case CaseImage::kTiledBytes: {
      cv::Mat out(image.rows, image.cols, image.type);
      // The tile lands as raw element bytes, not as gray levels, so with a float depth it can form
      // NaN or infinity.
      fillTiled(out, image.tile);
      return out;
    }
    case CaseImage::kNoise: {
      cv::Mat gray(image.rows, image.cols, CV_8UC1);
      // The upper bound is exclusive, so 256 is what lets 255 occur. The same seed repeats the
      // same noise.
      cv::RNG(image.seed).fill(gray, cv::RNG::UNIFORM, 0, 256);
      return spreadGray(gray, image.type);
    }
    case CaseImage::kWheel:
    default:
      return spreadGray(renderWheel(image.rows, image.cols, image.seed), image.type);
  }
}

// Hosts hand in views of larger frames (rows not contiguous) and, wrongly, cubes.
cv::Mat renderShaped(const CaseImage& image) {
  if (image.planes) {
    const cv::Mat plane = renderPlain(image);
    const int sizes[] = {2, image.rows, image.cols};
    cv::Mat cube(3, sizes, image.type, cv::Scalar::all(0));
    // One copy for the whole plane relies on renderPlain returning contiguous rows. It fills the
    // first of the two planes; the second stays zero, and the border is not used for cubes.
    std::memcpy(cube.ptr(0), plane.data, plane.total() * plane.elemSize());
    return cube;
  }
  CaseImage outer = image;
  outer.rows += 2 * image.border;
  outer.cols += 2 * image.border;
  // The view keeps the larger frame alive through OpenCV's reference count. The content is laid
  // out for the outer size: with a border of 2 the wheel's hub stays at the same place in the
  // view, but a 480-row picture gets a radius of 193 instead of 192.
  return renderPlain(outer)(cv::Rect(image.border, image.border, image.cols, image.rows));
}

}  // namespace

cv::Mat renderCaseImage(const CaseImage& image) {
  // Zero sides are ordinary decoded cases and become an empty matrix here, before any renderer
  // divides up or copies pixels.
  if (image.rows <= 0 || image.cols <= 0) {
    return cv::Mat();
  }
  return renderShaped(image);
}

// The order of the reads is the input format: moving, adding or dropping one changes what stored
// byte strings mean. Input that runs out reads as zero, so an empty string gives a picture of no
// size.
RunCase decodeRunCase(const uint8_t* data, size_t size) {
  ByteReader in(data, size);
  RunCase c;
  c.image.rows = in.u16() % (kMaxCaseSide + 1);
  c.image.cols = in.u16() % (kMaxCaseSide + 1);
  const uint8_t type = in.u8();
  // Bits 2 to 4 pick the depth, the low two bits and 0x20 the channel count from 1 to 8. For
  // example 0x2a is depth 2 (16-bit unsigned) with 1 + 2 + 4 = 7 channels.
  c.image.type = CV_MAKETYPE((type >> 2) % 8, 1 + (type & 3) + ((type & 0x20) != 0 ? 4 : 0));
  c.image.content = static_cast<CaseImage::Content>(in.u8() % 4);
  c.image.seed = in.u32();
  const uint8_t flags = in.u8();
  c.emptyName = (flags & 0x80) != 0;
  // Gives 0 to 7: fixtures are written for 1 to 4, none for the others.
  c.recordId = static_cast<int32_t>(flags & 0x07);
  c.image.border = (flags & 0x08) != 0 ? 2 : 0;
  c.image.planes = (flags & 0x10) != 0;
  c.flagCircle = decodeIntInput(in);
  c.barNum = decodeIntInput(in);
  c.backgroundThresh = decodeIntInput(in);
  c.ifClasify = decodeIntInput(in);
  c.ibackground = decodeIntInput(in);
  // Coordinates scale with the picture, so its size has to be decoded before the centre and the
  // regions.
  const int span = std::max(c.image.rows, c.image.cols);
  c.center = decodeCenter(in, span);
  c.roi = decodeRoi(in, c.image.rows, c.image.cols);
  c.barRoi = decodeRoi(in, c.image.rows, c.image.cols);
  c.image.tile = in.bytes(in.u8() % 65);
  if ((flags & 0x40) != 0) {
    // Takes whatever is left, so it must stay the last read. With nothing left it is empty, and
    // runCaseOnce keeps the decoded record id.
    c.backgroundFile = in.rest();
  }
  return c;
}

void stageRunCase(const RunCase& runCase, SubstituteImageSource& source,
                  SubstituteParamChannel& channel) {
  source.record.id = runCase.recordId;
  source.record.name = runCase.emptyName ? QString() : QStringLiteral("case");
  source.record.image = renderCaseImage(runCase.image);
  channel.inputs.insert(QStringLiteral("ROI"), QVariant::fromValue(runCase.roi));
  channel.inputs.insert(QStringLiteral("barROI"), QVariant::fromValue(runCase.barRoi));
  // The centre and the integers are variants already and go in as they are, so a value of the
  // wrong kind reaches the plug-in unconverted.
  channel.inputs.insert(QStringLiteral("center"), runCase.center);
  channel.inputs.insert(QStringLiteral("barNum"), runCase.barNum);
  channel.inputs.insert(QStringLiteral("flagCircle"), runCase.flagCircle);
  channel.inputs.insert(QStringLiteral("backgroundThresh"), runCase.backgroundThresh);
  channel.inputs.insert(QStringLiteral("ifClasify"), runCase.ifClasify);
  channel.inputs.insert(QStringLiteral("ibackground"), runCase.ibackground);
}

namespace {

// Test processes running side by side rewrite the same fixture files: each is
// written to a temporary file and renamed into place, so a reader never sees
// one half-written.
bool writeAtomically(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  // Without a commit, QSaveFile discards the temporary file and leaves an earlier file at the path
  // untouched. A failed open or short write therefore returns false with nothing replaced.
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

bool writeBmpAtomically(const QString& path, const cv::Mat& image) {
  std::vector<uchar> bytes;
  // Encoded in memory rather than written by OpenCV, so that the bytes go through the same rename.
  return cv::imencode(".bmp", image, bytes) &&
         writeAtomically(path, QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                          static_cast<int>(bytes.size())));
}

// Record ids of cases that bring their own background file: one per process,
// clear of the fixture ids and of the ids other tests write.
int32_t ownBackgroundId() {
  // Lies between 600000 and 699999; process 123456 gets 623456.
  return 600000 + static_cast<int32_t>(QCoreApplication::applicationPid() % 100000);
}

}  // namespace

bool runCaseOnce(const RunCase& runCase, SubstituteParamChannel& channel) {
  // A copy, so that the change of record id below stays out of the caller's case.
  RunCase staged = runCase;
  QString ownFile;
  if (!runCase.backgroundFile.isEmpty()) {
    staged.recordId = ownBackgroundId();
    ownFile = QCoreApplication::applicationDirPath() +
              QStringLiteral("/backGround/%1.BMP").arg(staged.recordId);
    // Needs the backGround folder to exist, since QSaveFile creates no folders. On failure the
    // result is false with the channel untouched.
    if (!writeAtomically(ownFile, runCase.backgroundFile)) {
      return false;
    }
  }
  SubstituteImageSource source;
  stageRunCase(staged, source, channel);
  algEg algo;
  const bool result = algo.run(&source, &channel);
  if (!ownFile.isEmpty()) {
    // Removed whether the run was accepted or refused; the next case with its own file reuses the
    // same path in this process.
    QFile::remove(ownFile);
  }
  return result;
}

// Stores four backgrounds: a dark noisy station, a single pixel, a colour picture of another size
// and a file that is no bitmap. Fixed noise seeds make each process write the same pictures, so
// replacing a fixture under a running neighbour does not change what it reads. Stops at the first
// failure.
bool writeBackgroundFixtures() {
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/backGround");
  if (!QDir().mkpath(dir)) {
    return false;
  }
  auto path = [&](int id) { return dir + QStringLiteral("/%1.BMP").arg(id); };
  cv::Mat station(480, 640, CV_8UC1);
  cv::RNG(1).fill(station, cv::RNG::NORMAL, 30, 3);
  cv::Mat colour(200, 300, CV_8UC3);
  cv::RNG(3).fill(colour, cv::RNG::UNIFORM, 0, 256);
  return writeBmpAtomically(path(1), station) &&
         writeBmpAtomically(path(2), cv::Mat(1, 1, CV_8UC1, cv::Scalar(90))) &&
         writeBmpAtomically(path(3), colour) &&
         writeAtomically(path(4), QByteArray("BM not really"));
}

void prepareFuzzProcess(int* argc, char*** argv) {
  // Static, because Qt requires the application object and the argc and argv it refers to to
  // outlive its use. It must exist before the fixtures are written, as applicationDirPath depends
  // on it.
  static QCoreApplication app(*argc, *argv);
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
  if (!writeBackgroundFixtures()) {
    std::abort();
  }
}

// Joins the published outputs into one byte string, in the order they were set, so two runs can be
// compared for equality. Compare within one process: the type ids of registered types such as
// cv::Mat are handed out at run time.
QByteArray fingerprintOutputs(const SubstituteParamChannel& channel) {
  QByteArray out;
  for (const ChannelCall& call : channel.calls) {
    if (call.kind != ChannelCall::kSetOutput) {
      continue;
    }
    // The zero byte ends the name, so its last letters cannot be confused with the type id that
    // follows.
    out.append(call.name.toUtf8()).append('\0');
    const int userType = call.value.userType();
    appendRaw(out, &userType, sizeof(userType));
    if (userType == qMetaTypeId<cv::Mat>()) {
      appendMat(out, call.value.value<cv::Mat>());
    } else if (userType == QMetaType::QImage) {
      appendImage(out, call.value.value<QImage>());
    } else {
      QDataStream stream(&out, QIODevice::Append);
      stream << call.value;
    }
  }
  return out;
}

bool runOutcomeConsistent(bool result, const SubstituteParamChannel& channel) {
  const QStringList published = channel.outputKeysPublished();
  if (!result) {
    return published.isEmpty();
  }
  static const QStringList kOutputs = {
      "valveTemplate", "image",       "center",           "valveDis",  "valveWidth",
      "valveOffset",   "barTemplate", "withinOffset",     "barNum",    "flagCircle",
      "baseImage",     "weightMat",   "backgroundThresh", "background"};
  QStringList sorted = published;
  sorted.sort();
  QStringList expected = kOutputs;
  expected.sort();
  // Comparing sorted lists leaves the order free but fails on a missing, extra or repeated name.
  // Building the fingerprint also makes the check read the pixels of published images and
  // two-dimensional matrices, not just their names.
  return sorted == expected && !fingerprintOutputs(channel).isEmpty();
}

}  // namespace hubvalve
