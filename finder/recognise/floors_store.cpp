/*
 * Keeps derived floors in small JSON files and hands them back as long as the model's content key
 * still matches. storedFloorsOf tries the model's folder, then the cache, and calls floorsOf only
 * when neither gives an acceptable file; what it derives goes out through floorsJson and
 * writeWhole and comes back through readStoredFloors and floorsFromJson. The kFields table drives
 * both directions, so writer and reader agree on names. Nothing here locks: callers that miss
 * together each derive, and the last rename stands.
 */
#include "finder/recognise/floors_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <atomic>
#include <cmath>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "finder/store/bounded_file.h"
#include "finder/store/model_fingerprint.h"

namespace hubvalve {

namespace {

// Atomic, so threads calling storedFloorsOf together lose no count; raised before floorsOf is
// called.
std::atomic<int64_t> derivations{0};

// One stored number of ModelFloors: its key and the range a sound derivation keeps it in.
struct FloorField {
  const char* key;
  double ModelFloors::*member;
  double lowest;
  double highest;
};

// Scores lie in [-1, 1], margins are differences of scores.
constexpr FloorField kFields[] = {
    {"typeScore", &ModelFloors::typeScore, -1, 1},
    {"appearance", &ModelFloors::appearance, -1, 1},
    {"valveScore", &ModelFloors::valveScore, -1, 1},
    {"valveMargin", &ModelFloors::valveMargin, -2, 2},
    {"selfTypeLow", &ModelFloors::selfTypeLow, -1, 1},
    {"selfTypeMedian", &ModelFloors::selfTypeMedian, -1, 1},
    {"scaledTypeLow", &ModelFloors::scaledTypeLow, -1, 1},
    {"selfAppearanceLow", &ModelFloors::selfAppearanceLow, -1, 1},
    {"selfAppearanceMedian", &ModelFloors::selfAppearanceMedian, -1, 1},
    {"selfValveLow", &ModelFloors::selfValveLow, -1, 1},
    {"selfMarginLow", &ModelFloors::selfMarginLow, -2, 2},
    {"otherPlaceHigh", &ModelFloors::otherPlaceHigh, -1, 1},
};
// A field added to ModelFloors needs its row above (and kFloorsVersion raised).
static_assert(sizeof(ModelFloors) == sizeof(double) * (std::size(kFields) + 2),
              "every field of ModelFloors is stored");
// Bounds the stored count so that the double read from JSON fits an int before it is cast.
constexpr int kMaxTrials = 1'000'000;

QByteArray floorsJson(const ModelFloors& f, const QByteArray& key) {
  QJsonObject floors;
  floors.insert(QStringLiteral("derived"), f.derived);
  floors.insert(QStringLiteral("trials"), f.trials);
  for (const FloorField& field : kFields) {
    floors.insert(QLatin1String(field.key), f.*field.member);
  }
  QJsonObject root;
  root.insert(QStringLiteral("version"), kFloorsVersion);
  root.insert(QStringLiteral("key"), QString::fromLatin1(key));
  root.insert(QStringLiteral("floors"), floors);
  return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

std::optional<ModelFloors> floorsFromJson(const QByteArray& bytes, const QByteArray& key) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) {
    return std::nullopt;
  }
  const QJsonObject root = doc.object();
  // A missing or non-integer version reads as -1. The key is compared inside the file because the
  // copy in the model's folder has a fixed name that says nothing of its content.
  if (root.value(QStringLiteral("version")).toInt(-1) != kFloorsVersion ||
      root.value(QStringLiteral("key")).toString().toLatin1() != key) {
    return std::nullopt;
  }
  // A missing or wrongly typed section becomes an empty object, which the type test on derived
  // then rejects.
  const QJsonObject floors = root.value(QStringLiteral("floors")).toObject();
  ModelFloors f;
  const QJsonValue derived = floors.value(QStringLiteral("derived"));
  const QJsonValue trials = floors.value(QStringLiteral("trials"));
  if (!derived.isBool() || !trials.isDouble()) {
    return std::nullopt;
  }
  f.derived = derived.toBool();
  const double n = trials.toDouble();
  // The negated range test also refuses NaN, and the floor test refuses fractions: 12.5 differs
  // from 12. Both come before the cast, which is undefined for values an int cannot hold.
  if (!(n >= 0 && n <= kMaxTrials) || n != std::floor(n)) {
    return std::nullopt;
  }
  f.trials = static_cast<int>(n);
  for (const FloorField& field : kFields) {
    const QJsonValue v = floors.value(QLatin1String(field.key));
    const double x = v.toDouble(std::nan(""));
    // One bad value rejects the whole file, so a caller never gets stored floors mixed with
    // defaults. The ends of the range are allowed: a valveMargin of 2 passes, 2.1 does not.
    if (!v.isDouble() || !std::isfinite(x) || x < field.lowest || x > field.highest) {
      return std::nullopt;
    }
    f.*field.member = x;
  }
  return f;
}

// A temporary of our own beside the target, renamed over it once complete:
// a reader sees the old file or the new one, never a part. Created as open()
// creates files, so it takes the umask's modes; not synced (a run must not
// wait for the disk, and a lost file is only derived again).
bool writeWhole(const QString& path, const QByteArray& bytes) {
  static std::atomic<unsigned> serial{0};
  // Process id and serial keep processes and threads of one machine apart; should the name be
  // taken all the same, NewOnly makes open fail rather than write into another writer's file.
  const QString temporary = QStringLiteral("%1.%2-%3.tmp")
                                .arg(path)
                                .arg(QCoreApplication::applicationPid())
                                .arg(serial.fetch_add(1));
  QFile file(temporary);
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
    return false;
  }
  // flush pushes Qt's buffer out before the rename, so a write error it reports leaves the old
  // file in place.
  const bool written = file.write(bytes) == bytes.size() && file.flush();
  file.close();
  std::error_code ec;
  if (written) {
    // std::filesystem::rename replaces an existing target, which QFile::rename refuses to do.
    // toStdString gives UTF-8, hence u8path.
    std::filesystem::rename(std::filesystem::u8path(temporary.toStdString()),
                            std::filesystem::u8path(path.toStdString()), ec);
  }
  if (!written || ec) {
    QFile::remove(temporary);
    return false;
  }
  return true;
}

QString cacheFileOf(const QString& cacheFolder, const QByteArray& key) {
  return cacheFolder + QLatin1Char('/') + QString::fromLatin1(key) + QStringLiteral(".json");
}

QString folderFileOf(const TaughtModel& model) {
  return QString::fromStdString(model.folder) + QLatin1Char('/') + kStoredFloorsFileName;
}

}  // namespace

QString defaultFloorsCache() {
  const QByteArray set = qgetenv("HUBVALVE_FLOORS_CACHE");
  // A variable set to nothing counts as unset. An empty result tells storedFloorsOf to work
  // without a cache.
  if (!set.isEmpty()) {
    return QString::fromLocal8Bit(set);
  }
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  return base.isEmpty() ? QString() : base + QStringLiteral("/hubvalve/floors");
}

std::optional<ModelFloors> readStoredFloors(const QString& file, const QByteArray& key) {
  std::string cause;
  const std::optional<QByteArray> bytes = readRegularFile(file, kMaxStoredFloorsBytes, cause);
  return bytes ? floorsFromJson(*bytes, key) : std::nullopt;
}

bool hasStoredFloors(const TaughtModel& model, const QString& cacheFolder) {
  if (model.folder.empty()) {
    return false;
  }
  try {
    const QByteArray key = modelContentKey(model);
    // Parses the files rather than testing that they exist, since a stale or damaged one would
    // still lead to a derivation.
    return readStoredFloors(folderFileOf(model), key) ||
           (!cacheFolder.isEmpty() && readStoredFloors(cacheFileOf(cacheFolder, key), key));
  } catch (const std::exception&) {
    return false;
  }
}

ModelFloors storedFloorsOf(const TaughtModel& model, const QString& cacheFolder) {
  if (model.folder.empty()) {
    ++derivations;
    return floorsOf(model);
  }
  try {
    const QByteArray key = modelContentKey(model);
    const QString inFolder = folderFileOf(model);
    const QString inCache = cacheFolder.isEmpty() ? QString() : cacheFileOf(cacheFolder, key);
    if (std::optional<ModelFloors> kept = readStoredFloors(inFolder, key)) {
      return *kept;
    }
    if (!inCache.isEmpty()) {
      if (std::optional<ModelFloors> kept = readStoredFloors(inCache, key)) {
        // Beside the model too where its folder takes them: other stations read them there.
        writeWhole(inFolder, floorsJson(*kept, key));
        return *kept;
      }
    }
    ++derivations;
    const ModelFloors floors = floorsOf(model);
    const QByteArray json = floorsJson(floors, key);
    // The cache is written only when the folder refused the file; mkpath creates missing parents
    // and also succeeds when the folder already exists.
    if (!writeWhole(inFolder, json) && !inCache.isEmpty() && QDir().mkpath(cacheFolder)) {
      writeWhole(inCache, json);
    }
    return floors;
  } catch (const std::exception&) {
    // A store that cannot be used leaves the derivation, which never throws.
    ++derivations;
    return floorsOf(model);
  }
}

ModelFloors storedFloorsOf(const TaughtModel& model) {
  return storedFloorsOf(model, defaultFloorsCache());
}

int64_t storedFloorsDerivations() {
  return derivations.load();
}

}  // namespace hubvalve
