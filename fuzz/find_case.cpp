#include "fuzz/find_case.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointF>
#include <QTemporaryDir>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "background/run_random.h"
#include "find_plugin/find_schema.h"
#include "find_plugin/model_library_cache.h"
#include "find_plugin/valve_find_algo.h"
#include "find_plugin/wheel_search.h"
#include "finder/recognise/verdict_floors.h"
#include "finder/recognise/wheel_recogniser.h"
#include "finder/store/taught_model.h"
#include "finder/teach/model_self_test.h"
#include "fuzz/fuzz_bytes.h"
#include "plugin/alg_eg.h"
#include "tools/host/plugin_host.h"
#include "tools/run/run_job.h"
#include "tools/run/run_output.h"

namespace hubvalve {
namespace {

// The files a model folder holds, in the order the cases address them.
const char* const kModelFiles[] = {"result.json", "valveTemplate.png", "barTemplate.png",
                                   "baseImage.tiff", "weightMat.tiff"};
constexpr int kModelFileCount = 5;

// Numbers of result.json the cases may set, as paths of keys and list indices.
struct JsonPath {
  const char* first;
  const char* second;  // null: a number at the top level's key `first`
  int index;           // -1: no list index
  int index2;          // -1: no second index
};
const JsonPath kNumbers[] = {
    {"inputs", "center", 0, -1},
    {"inputs", "center", 1, -1},
    {"inputs", "roi", 0, 0},
    {"inputs", "roi", 0, 2},
    {"inputs", "barRoi", 0, 1},
    {"inputs", "barRoi", 0, 2},
    {"outputs", "barNum", -1, -1},
    {"outputs", "valveOffset", -1, -1},
    {"outputs", "withinOffset", -1, -1},
    {"outputs", "valveDis", -1, -1},
    {"outputs", "valveWidth", -1, -1},
    {"inputs", "backgroundId", -1, -1},
    {"inputs", "backgroundThresh", -1, -1},
    {"imageSize", nullptr, 0, -1},
    {"imageSize", nullptr, 1, -1},
    {"inputs", "flagCircle", -1, -1},
};
constexpr int kNumberCount = sizeof(kNumbers) / sizeof(kNumbers[0]);

QJsonValue withIndex(QJsonValue list, int index, const QJsonValue& value) {
  QJsonArray array = list.toArray();
  while (array.size() <= index) {
    array.append(0);
  }
  array[index] = value;
  return array;
}

QJsonValue setNested(const QJsonValue& at, const JsonPath& path, const QJsonValue& value) {
  if (path.index < 0) {
    return value;
  }
  if (path.index2 < 0) {
    return withIndex(at, path.index, value);
  }
  const QJsonValue inner = at.toArray().at(path.index);
  return withIndex(at, path.index, withIndex(inner, path.index2, value));
}

// Sets one number of result.json; text that is no JSON object is left as it is.
void setNumber(QByteArray& json, const JsonPath& path, const QJsonValue& value) {
  const QJsonDocument doc = QJsonDocument::fromJson(json);
  if (!doc.isObject()) {
    return;
  }
  QJsonObject root = doc.object();
  if (path.second == nullptr) {
    root[path.first] = setNested(root.value(path.first), path, value);
  } else {
    QJsonObject group = root.value(path.first).toObject();
    group[path.second] = setNested(group.value(path.second), path, value);
    root[path.first] = group;
  }
  json = QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// TIFF words in the file's own byte order; nothing for bytes that are no TIFF.
struct TiffWords {
  QByteArray& b;
  bool little = b.size() >= 8 && b[0] == 'I';
  bool valid = b.size() >= 8 && (b.startsWith("II") || b.startsWith("MM"));
  uint32_t u16(int at) const {
    const auto x = static_cast<uint8_t>(b[at]);
    const auto y = static_cast<uint8_t>(b[at + 1]);
    return little ? x | y << 8 : x << 8 | y;
  }
  uint32_t u32(int at) const {
    return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
  }
  void put16(int at, uint32_t v) {
    b[at] = static_cast<char>(little ? v : v >> 8);
    b[at + 1] = static_cast<char>(little ? v >> 8 : v);
  }
  void put32(int at, uint32_t v) {
    put16(little ? at : at + 2, v & 0xffff);
    put16(little ? at + 2 : at, v >> 16);
  }
  // Offset of the first directory when it lies inside the file, else -1.
  int directory() const {
    if (!valid) {
      return -1;
    }
    const uint32_t at = u32(4);
    return at + 2 <= static_cast<uint32_t>(b.size()) &&
                   at + 2 + 12 * u16(static_cast<int>(at)) + 4 <= static_cast<uint32_t>(b.size())
               ? static_cast<int>(at)
               : -1;
  }
};

// A copy of one directory entry appended to the directory with another value:
// the tag given twice (later offsets shift; the reader must cope with that too).
void duplicateTiffTag(QByteArray& bytes, uint32_t pick, uint32_t value) {
  TiffWords t{bytes};
  const int ifd = t.directory();
  if (ifd < 0 || t.u16(ifd) == 0) {
    return;
  }
  const int count = static_cast<int>(t.u16(ifd));
  QByteArray entry = bytes.mid(ifd + 2 + 12 * static_cast<int>(pick % count), 12);
  bytes.insert(ifd + 2 + 12 * count, entry);
  t.put16(ifd, count + 1);
  t.put32(ifd + 2 + 12 * count + 8, value);
}

// The next-directory offset set: a second page (or the first again, a loop).
void chainTiffPage(QByteArray& bytes, uint32_t offset) {
  TiffWords t{bytes};
  const int ifd = t.directory();
  if (ifd >= 0) {
    t.put32(ifd + 2 + 12 * static_cast<int>(t.u16(ifd)), offset % 2 == 0 ? ifd : offset);
  }
}

// One damage to the model's files.
void applyEdit(ByteReader& in, ModelFiles& files, QMap<QString, SpecialFile>& special) {
  const uint8_t kind = in.u8() % 9;
  const uint8_t target = in.u8();
  const QString file = QLatin1String(kModelFiles[target % kModelFileCount]);
  QByteArray& bytes = files[file];
  switch (kind) {
    case 0:  // an absurd real (JSON has no NaN or infinity: those become null)
      setNumber(files[QStringLiteral("result.json")], kNumbers[target % kNumberCount],
                QJsonValue(kSpecialReals[in.u8() % kSpecialRealCount]));
      break;
    case 1:  // any 32-bit integer
      setNumber(files[QStringLiteral("result.json")], kNumbers[target % kNumberCount],
                QJsonValue(static_cast<int32_t>(in.u32())));
      break;
    case 2: {  // bytes overwritten (or appended) somewhere
      const int at = static_cast<int>(in.u32() % static_cast<uint32_t>(bytes.size() + 1));
      const QByteArray patch = in.bytes(in.u8() % 65);
      bytes.replace(at, patch.size(), patch);
      break;
    }
    case 3:  // cut short
      bytes.truncate(static_cast<int>(in.u32() % static_cast<uint32_t>(bytes.size() + 1)));
      break;
    case 4:
      files.remove(file);
      break;
    case 6:
      duplicateTiffTag(bytes, in.u8(), in.u32());
      break;
    case 7:
      chainTiffPage(bytes, in.u32());
      break;
    case 8:
      special[file] = static_cast<SpecialFile>(in.u8() % 3);
      break;
    default:
      bytes = in.bytes(in.u16());
      break;
  }
}

// One of the fixed not-found reasons of docs/find.md.
bool isVerdictReason(const std::string& why) {
  namespace v = verdict_why;
  for (const char* reason :
       {v::kNoWheel, v::kNotTaughtType, v::kTypesTooAlike, v::kNoValve, v::kValveWeak,
        v::kValveMisplaced, v::kValveAmbiguous, v::kImageUnusable, v::kHubUnseen}) {
    if (why == reason) {
      return true;
    }
  }
  return false;
}

bool inUnit(double x) {
  return x >= -1.0 && x <= 1.0;
}

bool floorsConsistent(const ModelFloors& f) {
  const double all[] = {f.typeScore,     f.appearance,           f.valveScore,
                        f.valveMargin,   f.selfTypeLow,          f.selfTypeMedian,
                        f.scaledTypeLow, f.selfAppearanceLow,    f.selfValveLow,
                        f.selfMarginLow, f.selfAppearanceMedian, f.otherPlaceHigh};
  for (const double x : all) {
    if (!std::isfinite(x)) {
      return false;
    }
  }
  return inUnit(f.typeScore) && inUnit(f.appearance) && inUnit(f.valveScore) && f.trials >= 0;
}

bool selfTestConsistent(const ModelSelfTest& t) {
  if (t.ok != t.reasons.empty()) {
    return false;
  }
  for (const SelfTestCase& c : t.cases) {
    if (!std::isfinite(c.score) || !std::isfinite(c.margin) || !std::isfinite(c.errorDeg) ||
        !std::isfinite(c.finderMargin) || !std::isfinite(c.distinctness)) {
      return false;
    }
  }
  return std::isfinite(t.floors.minScore) && std::isfinite(t.floors.minMargin) &&
         std::isfinite(t.worstErrorDeg) && std::isfinite(t.worstScore) &&
         std::isfinite(t.worstMargin) && std::isfinite(t.valveContrastInNoise) &&
         std::isfinite(t.backgroundMismatch) && !selfTestSummary(t).empty();
}

bool searchConsistent(const WheelSearchResult& r, int librarySize) {
  if (!inUnit(r.score) || !inUnit(r.typeScore) || !inUnit(r.appearance) ||
      !std::isfinite(r.margin) || !std::isfinite(r.scale) || !(r.scale > 0.0) ||
      r.modelIndex < -1 || r.modelIndex >= librarySize || r.bestIndex < -1 ||
      r.bestIndex >= librarySize) {
    return false;
  }
  for (const double s : r.scores) {
    if (!std::isfinite(s)) {
      return false;
    }
  }
  if (!r.found) {
    return isVerdictReason(r.reason) && !r.why.empty();
  }
  return r.reason.empty() && r.modelIndex >= 0 && r.valveClear && r.find.has_value() &&
         r.find->valveAngleDeg >= 0.0 && r.find->valveAngleDeg < 360.0 &&
         std::isfinite(r.find->valvePoint.x) && std::isfinite(r.find->valvePoint.y) &&
         std::isfinite(r.find->margin);
}

// A model image decoded and written again at another size (the working-scale
// float images as TIFF, the templates as PNG); left as it is when it does not decode.
void resizeModelImage(QByteArray& bytes, cv::Size size) {
  const std::vector<uchar> in(bytes.begin(), bytes.end());
  const cv::Mat image = in.empty() ? cv::Mat() : cv::imdecode(in, cv::IMREAD_UNCHANGED);
  if (image.empty()) {
    return;
  }
  cv::Mat resized;
  cv::resize(image, resized, size, 0, 0, cv::INTER_LINEAR);
  std::vector<uchar> out;
  if (cv::imencode(image.depth() == CV_32F ? ".tiff" : ".png", resized, out)) {
    bytes = QByteArray(reinterpret_cast<const char*>(out.data()), static_cast<int>(out.size()));
  }
}

bool writeFiles(const QString& folder, const ModelFiles& files) {
  if (!QDir().mkpath(folder)) {
    return false;
  }
  for (auto it = files.begin(); it != files.end(); ++it) {
    if (!QDir().mkpath(QFileInfo(folder + '/' + it.key()).absolutePath())) {
      return false;
    }
    QFile file(folder + '/' + it.key());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(it.value()) != it.value().size()) {
      return false;
    }
  }
  return true;
}

RunRequest baseRequest(const RunCase& c) {
  RunRequest r;
  r.imagePath = QStringLiteral("base.png");
  r.name = QStringLiteral("m");
  r.center = c.center.toPointF();
  const QList<float>& valve = c.roi.regions[0][0].params;
  const QList<float>& spoke = c.barRoi.regions[0][0].params;
  r.roi = {{valve[0], valve[1], valve[2]}};
  r.barRoi = {{spoke[0], spoke[1], spoke[2]}};
  r.barNum = c.barNum.toInt();
  r.classify = 1;
  r.ibackground = 1;
  r.backgroundId = 1;
  return r;
}

}  // namespace

ModelFiles taughtBaseModel() {
  RunCase c = wheelCase(480, 640, CV_8UC1, kFindBaseSeed);
  const RunRequest request = baseRequest(c);
  const cv::Mat image = renderCaseImage(c.image);
  SubstituteImageSource source;
  SubstituteParamChannel channel;
  prepareHost(request, image, &source, &channel);
  algEg teacher;
  hubvalve::seedRunRandom(1);  // the teach run's robust circle fit draws from rand()
  const RunOutcome outcome = runCaptured(&teacher, &source, &channel);
  QTemporaryDir dir;
  ModelFiles files;
  if (!outcome.result || !dir.isValid()) {
    return files;
  }
  // What a model is read from; the display image's size goes into result.json below.
  OutputOptions options;
  options.groups = kOutputJson | kOutputTemplates | kOutputModel;
  writeRunFiles(request, outcome, {}, dir.path(), options);
  for (const char* name : kModelFiles) {
    QFile file(dir.filePath(QLatin1String(name)));
    if (file.open(QIODevice::ReadOnly)) {
      files.insert(QLatin1String(name), file.readAll());
    }
  }
  // The camera image's size, so the folder needs no display image.
  setNumber(files[QStringLiteral("result.json")], {"imageSize", nullptr, 0, -1}, 640);
  setNumber(files[QStringLiteral("result.json")], {"imageSize", nullptr, 1, -1}, 480);
  // A further view of the type (the teach image turned a little), so every
  // damaged model is read and searched with its views too.
  cv::Mat turned;
  const cv::Mat gray = image.channels() == 1 ? image : cv::Mat();
  if (!gray.empty()) {
    cv::warpAffine(gray, turned,
                   cv::getRotationMatrix2D(
                       cv::Point2f(c.center.toPointF().x(), c.center.toPointF().y()), 20.0, 1.0),
                   gray.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    std::vector<uchar> png;
    if (cv::imencode(".png", turned, png)) {
      files.insert(
          QStringLiteral("views/turned.png"),
          QByteArray(reinterpret_cast<const char*>(png.data()), static_cast<int>(png.size())));
      const QJsonObject view{
          {QStringLiteral("centre"), QJsonArray{c.center.toPointF().x(), c.center.toPointF().y()}},
          {QStringLiteral("valveAngle"),
           std::fmod(outcome.outputs.value(QStringLiteral("valveOffset")).toDouble() / 10.0 + 20.0,
                     360.0)}};
      files.insert(QStringLiteral("views/turned.json"),
                   QJsonDocument(view).toJson(QJsonDocument::Compact));
    }
  }
  return files;
}

bool writeFindLibrary(const QString& library) {
  const ModelFiles base = taughtBaseModel();
  return !base.isEmpty() && writeFiles(library + QStringLiteral("/m"), base);
}

FindCase decodeFindCase(const ModelFiles& base, const uint8_t* data, size_t size) {
  ByteReader in(data, size);
  FindCase c;
  c.model = base;
  const uint8_t flags = in.u8();
  // Bits 4 and up of the seed turn the valve; the low byte keeps hub and spokes.
  const uint32_t seed =
      flags & 0x10 ? (static_cast<uint32_t>(in.u8()) << 8) | (kFindBaseSeed & 0xff) : kFindBaseSeed;
  c.camera = wheelCase(480, 640, flags & 0x08 ? CV_8UC3 : CV_8UC1, seed);
  const QPointF hub = c.camera.center.toPointF();
  if (flags & 0x01) {
    const double dx = static_cast<int8_t>(in.u8()) / 2.0;
    const double dy = static_cast<int8_t>(in.u8()) / 2.0;
    c.camera.center = flags & 0x20 ? QPointF(kSpecialReals[in.u8() % kSpecialRealCount], hub.y())
                                   : QPointF(hub.x() + dx, hub.y() + dy);
  } else {
    c.camera.center = QPointF(0.0, 0.0);
  }
  if (flags & 0x02) {
    c.modelName = flags & 0x40 ? QStringLiteral("absent") : QStringLiteral("m");
  }
  if (flags & 0x04) {
    c.twin = base;
  }
  c.modelDirIsFile = (flags & 0x80) != 0 && (flags & 0x40) != 0;
  const int edits = in.u8() % 9;
  for (int i = 0; i < edits; ++i) {
    applyEdit(in, c.model, c.special);
  }
  // The search's own inputs come last, so older inputs decode as they did.
  const uint8_t search = in.u8();
  if (search & 0x01) {
    c.minScore = in.u8() / 255.0 * 2.0 - 1.0;
  }
  if (search & 0x02) {
    c.minMargin = in.u8() / 255.0 * 2.0;
  }
  const char* const names[] = {"", "m", "twin", "absent"};
  c.searchName = QLatin1String(names[(search >> 2) & 3]);
  // The self-test draws its model's floors once more: with one model only, so
  // an input stays within the fuzzer's 2 s under the sanitizers.
  if (search & 0x10) {
    const int rotations = 1 + in.u8() % 2;
    c.selfTestRotations = c.twin.isEmpty() ? rotations : 0;
  }
  const bool tolerance = (search & 0x40) != 0;
  const bool scaled = (search & 0x80) != 0;
  // Model images of any size, to each side of the loader's pixel cap: the two
  // float images together (the size they must share) or one file alone.
  if (search & 0x20) {
    const uint8_t which = in.u8() % 4;
    const int width = 1 + in.u16() % 2560;
    const int height = 1 + in.u16() % 2560;
    const char* const files[][2] = {{"baseImage.tiff", "weightMat.tiff"},
                                    {"valveTemplate.png", nullptr},
                                    {"barTemplate.png", nullptr},
                                    {"baseImage.tiff", nullptr}};
    for (const char* file : files[which]) {
      if (file != nullptr && c.model.contains(QLatin1String(file))) {
        resizeModelImage(c.model[QLatin1String(file)], cv::Size(width, height));
      }
    }
  }
  if (tolerance) {  // the special reals, else a spread over the range and past its end
    const uint8_t v = in.u8();
    c.scaleTolerance = v < kSpecialRealCount ? kSpecialReals[v] : (v - 18) / 237.0 * 0.12;
  }
  if (scaled) {
    c.cameraScale = 0.85 + in.u8() / 255.0 * 0.3;
  }
  // Names and links, read last so that older inputs decode as they did.
  const uint8_t naming = in.u8();
  if (naming & 0x01) {
    c.twinFolder = QStringLiteral("twin\nhubvalve-find: model refused: forged\t\x1b[31m");
  }
  c.modelLinked = (naming & 0x02) != 0;
  if (naming & 0x04) {
    c.modelName = QStringLiteral("m\r\nforged line ") + QString(300, QLatin1Char('x'));
  }
  return c;
}

cv::Mat findCaseImage(const FindCase& findCase) {
  const cv::Mat image = renderCaseImage(findCase.camera.image);
  if (findCase.cameraScale == 1.0 || image.empty()) {
    return image;
  }
  const QPointF hub =
      wheelCase(image.rows, image.cols, image.type(), findCase.camera.image.seed).center.toPointF();
  const cv::Mat warp =
      cv::getRotationMatrix2D(cv::Point2f(static_cast<float>(hub.x()), static_cast<float>(hub.y())),
                              0.0, findCase.cameraScale);
  cv::Mat scaledImage;
  cv::warpAffine(image, scaledImage, warp, image.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  return scaledImage;
}

// Puts the special files in place of the written ones where the system has them.
bool writeSpecialFiles(const QString& folder, const QMap<QString, SpecialFile>& special) {
  for (auto it = special.begin(); it != special.end(); ++it) {
    const QString path = folder + '/' + it.key();
    QFile::remove(path);
#ifndef _WIN32
    bool made = true;
    switch (it.value()) {
      case SpecialFile::kNamedPipe:
        made = ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
        break;
      case SpecialFile::kDeviceLink:
        made = QFile::link(QStringLiteral("/dev/zero"), path);
        break;
      case SpecialFile::kDanglingLink:
        made = QFile::link(folder + QStringLiteral("/gone"), path);
        break;
    }
    if (!made) {
      return false;
    }
#endif
  }
  return true;
}

namespace {

std::atomic<bool> logPrintable{true};

// Every message of a run: one line of printable characters, or the run's log is forged.
void checkLogLine(QtMsgType, const QMessageLogContext&, const QString& message) {
  for (const QChar c : message) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
      logPrintable = false;
    }
  }
}

}  // namespace

bool findLogLinesPrintable() {
  return logPrintable.load();
}

bool runFindCase(const FindCase& findCase, const QString& scratchDir,
                 SubstituteParamChannel& channel) {
  const QString library = scratchDir + QStringLiteral("/library");
  QDir(library).removeRecursively();
  QDir(scratchDir + QStringLiteral("/m-target")).removeRecursively();
  const QString plain = scratchDir + QStringLiteral("/plain");
  // The model folder where its files are, and where the library names it.
  QString modelFolder = library + QStringLiteral("/m");
#ifndef _WIN32
  if (findCase.modelLinked) {
    modelFolder = scratchDir + QStringLiteral("/m-target");
    if (!QDir().mkpath(library) || !QFile::link(modelFolder, library + QStringLiteral("/m"))) {
      return false;
    }
  }
#endif
  if (!writeFiles(modelFolder, findCase.model) ||
      !writeSpecialFiles(modelFolder, findCase.special) ||
      (!findCase.twin.isEmpty() &&
       !writeFiles(library + QStringLiteral("/") + findCase.twinFolder, findCase.twin)) ||
      !writeFiles(scratchDir, {{QStringLiteral("plain"), QByteArray("not a folder")}})) {
    return false;
  }
  SubstituteImageSource source;
  source.record.name = QStringLiteral("fuzz");
  source.record.image = findCaseImage(findCase);
  channel.inputs[QStringLiteral("center")] = findCase.camera.center;
  if (findCase.scaleTolerance != 0.0) {
    channel.inputs[QStringLiteral("scaleTolerance")] = findCase.scaleTolerance;
  }
  channel.inputs[QStringLiteral("modelDir")] = findCase.modelDirIsFile ? plain : library;
  channel.inputs[QStringLiteral("model")] = findCase.modelName;
  ValveFindAlgo algo;
  logPrintable = true;
  const QtMessageHandler previous = qInstallMessageHandler(checkLogLine);
  const bool result = algo.run(&source, &channel);
  qInstallMessageHandler(previous);
  return result;
}

bool runFindOnRunCase(const RunCase& runCase, const QString& library,
                      SubstituteParamChannel& channel) {
  SubstituteImageSource source;
  SubstituteParamChannel teachChannel;
  stageRunCase(runCase, source, teachChannel);
  channel.inputs[QStringLiteral("center")] = runCase.center;
  channel.inputs[QStringLiteral("modelDir")] = library;
  channel.inputs[QStringLiteral("model")] = QString();
  ValveFindAlgo algo;
  return algo.run(&source, &channel);
}

bool findOutcomeConsistent(bool result, const SubstituteParamChannel& channel,
                           const cv::Size& imageSize) {
  if (!result) {
    return channel.outputs.isEmpty();
  }
  QStringList expected;
  for (const FindParam& out : kFindOutputs) {
    expected << QString::fromLatin1(out.key);
  }
  if (channel.outputKeysPublished() != expected) {
    return false;
  }
  const double typeScore = channel.outputs.value("typeScore").toDouble();
  if (!(typeScore >= -1.0 && typeScore <= 1.0)) {
    return false;
  }
  const double scale = channel.outputs.value("scale").toDouble();
  if (!(scale > 0.5 && scale < 1.5)) {
    return false;
  }
  const int offset = channel.outputs.value("valveOffset").toInt();
  const double angle = channel.outputs.value("valveAngle").toDouble();
  const QPointF point = channel.outputs.value("valvePoint").toPointF();
  const QPointF centre = channel.outputs.value("center").toPointF();
  const double score = channel.outputs.value("score").toDouble();
  const double margin = channel.outputs.value("margin").toDouble();
  const QString verdict = channel.outputs.value("verdict").toString();
  const std::string why = channel.outputs.value("why").toString().toStdString();
  const bool found = verdict == QLatin1String(kVerdictFound);
  const bool known = !channel.outputs.value("model").toString().isEmpty();
  // A valve only with a found verdict, and a found verdict only with a model and a valve.
  if (found ? (!known || offset < 0 || offset > 3599 || !(angle >= 0.0 && angle < 360.0) ||
               !std::isfinite(point.x()) || !std::isfinite(point.y()) || !why.empty() ||
               !std::isfinite(margin) || margin < -2.0 || margin > 2.0)
            : (verdict != QLatin1String(kVerdictNotFound) || offset != -1 || angle != -1.0 ||
               point != QPointF(-1.0, -1.0) || margin != -1.0 || !isVerdictReason(why))) {
    return false;
  }
  // The score within its range even when not found; the centre always a place.
  if (!(score >= -1.0 && score <= 1.0) || !std::isfinite(centre.x()) ||
      !std::isfinite(centre.y())) {
    return false;
  }
  const QImage image = channel.outputs.value("image").value<QImage>();
  if (image.isNull() || image.width() != imageSize.width || image.height() != imageSize.height) {
    return false;
  }
  // Every pixel read: an image whose memory died with the run shows under a sanitizer.
  qint64 sum = 0;
  for (int y = 0; y < image.height(); ++y) {
    const uchar* row = image.constScanLine(y);
    for (int x = 0; x < image.bytesPerLine(); ++x) {
      sum += row[x];
    }
  }
  return sum >= 0;
}

bool findExtrasConsistent(const FindCase& findCase, const QString& scratchDir) {
  const QString library = scratchDir + QStringLiteral("/library");
  cv::Mat gray = findCaseImage(findCase);
  if (gray.channels() != 1) {
    cv::Mat one;
    cv::extractChannel(gray, one, 0);
    gray = one;
  }
  TaughtModel model;
  std::string error;
  if (findCase.selfTestRotations > 0 && !findCase.modelDirIsFile &&
      loadTaughtModel(QFile::encodeName(library + QStringLiteral("/m")).toStdString(), model,
                      error)) {
    SelfTestOptions options;
    options.rotations = findCase.selfTestRotations;
    if (!selfTestConsistent(selfTestModel(model, gray, cv::Mat(), options))) {
      return false;
    }
  }
  QString why;
  const std::shared_ptr<const LoadedLibrary> loaded = sharedModelLibrary(
      findCase.modelDirIsFile ? scratchDir + QStringLiteral("/plain") : library, &why);
  if (loaded == nullptr || loaded->library.size() == 0) {
    return true;
  }
  // Each model's floors (floorsOf beside its neighbour): drawn once per load, so
  // the ones the find plug-in drew above are read back, the others drawn now.
  for (int i = 0; i < loaded->library.size(); ++i) {
    if (!floorsConsistent(loaded->library.floors(i))) {
      return false;
    }
  }
  WheelSearchOptions options;
  options.modelName = findCase.searchName.toStdString();
  const QPointF centre = findCase.camera.center.toPointF();
  // A given centre as the plug-in hands one on: finite and on the image.
  if (centre != QPointF(0.0, 0.0) && centre.x() >= 0.0 && centre.x() < gray.cols &&
      centre.y() >= 0.0 && centre.y() < gray.rows) {
    options.centre = cv::Point2d(centre.x(), centre.y());
  }
  options.minScore = findCase.minScore;
  options.minMargin = findCase.minMargin;
  // As the plug-in hands it on: only a tolerance within its range.
  if (findCase.scaleTolerance > 0.0 && findCase.scaleTolerance <= kMaxFindScaleTolerance) {
    options.scaleTolerance = findCase.scaleTolerance;
  }
  WheelSearchResult result;
  std::string refusal;
  return !searchWheel(gray, loaded->library, options, result, refusal) ||
         searchConsistent(result, loaded->library.size());
}

}  // namespace hubvalve
