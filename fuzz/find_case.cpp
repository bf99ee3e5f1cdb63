#include "fuzz/find_case.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointF>
#include <QTemporaryDir>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cmath>
#include <cstdlib>
#include <vector>

#include "background/run_random.h"
#include "find_plugin/valve_find_algo.h"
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

bool writeFiles(const QString& folder, const ModelFiles& files) {
  if (!QDir().mkpath(folder)) {
    return false;
  }
  for (auto it = files.begin(); it != files.end(); ++it) {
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
  return c;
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

bool runFindCase(const FindCase& findCase, const QString& scratchDir,
                 SubstituteParamChannel& channel) {
  const QString library = scratchDir + QStringLiteral("/library");
  QDir(library).removeRecursively();
  const QString plain = scratchDir + QStringLiteral("/plain");
  if (!writeFiles(library + QStringLiteral("/m"), findCase.model) ||
      !writeSpecialFiles(library + QStringLiteral("/m"), findCase.special) ||
      (!findCase.twin.isEmpty() && !writeFiles(library + QStringLiteral("/twin"), findCase.twin)) ||
      !writeFiles(scratchDir, {{QStringLiteral("plain"), QByteArray("not a folder")}})) {
    return false;
  }
  SubstituteImageSource source;
  source.record.name = QStringLiteral("fuzz");
  source.record.image = renderCaseImage(findCase.camera.image);
  channel.inputs[QStringLiteral("center")] = findCase.camera.center;
  channel.inputs[QStringLiteral("modelDir")] = findCase.modelDirIsFile ? plain : library;
  channel.inputs[QStringLiteral("model")] = findCase.modelName;
  ValveFindAlgo algo;
  return algo.run(&source, &channel);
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
  const QStringList expected{"model",      "score",  "valveOffset", "valveAngle",
                             "valvePoint", "center", "image",       "verdict",
                             "why",        "margin", "scale"};
  if (channel.outputKeysPublished() != expected) {
    return false;
  }
  const double scale = channel.outputs.value("scale").toDouble();
  if (!(scale > 0.5 && scale < 1.5)) {
    return false;
  }
  const int offset = channel.outputs.value("valveOffset").toInt();
  const double angle = channel.outputs.value("valveAngle").toDouble();
  const QString verdict = channel.outputs.value("verdict").toString();
  const bool found = verdict == "found";
  const bool known = !channel.outputs.value("model").toString().isEmpty();
  // A valve only with a found verdict, and a found verdict only with a model and a valve.
  if (found ? (!known || offset < 0 || offset > 3599 || !(angle >= 0.0 && angle < 360.0) ||
               !channel.outputs.value("why").toString().isEmpty())
            : (verdict != "not found" || offset != -1 || angle != -1.0 ||
               channel.outputs.value("why").toString().isEmpty())) {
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

}  // namespace hubvalve
