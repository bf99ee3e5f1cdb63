// A model's verdict floors made once and kept where every later process finds
// them, so a process start, a note beside the model or another station
// sharing the library derives none (floorsOf costs most of a second at 5 MP).
//
// The floors are kept as floors.json in the model's own folder, beside the
// files it was read from, and keyed by modelContentKey
// (finder/store/model_fingerprint.h) and kFloorsVersion: a model taught again,
// edited, or a changed derivation gives another key, and the stored floors
// are derived again. A folder that cannot be written (a read-only share) keeps
// them in a cache folder instead, one file per key. Both files are written
// whole or not at all (a temporary renamed into place) with the umask's
// modes, and read like every model file: only a regular file, at most
// kMaxStoredFloorsBytes, every number finite and in its range. A file that
// fails any check is ignored and the floors derived and written again.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

#include "finder/recognise/verdict_floors.h"
#include "finder/store/taught_model.h"

namespace hubvalve {

constexpr const char* kStoredFloorsFileName = "floors.json";
constexpr int64_t kMaxStoredFloorsBytes = 64 * 1024;

// Where floors go when a model's folder cannot take them: the
// HUBVALVE_FLOORS_CACHE environment variable when set, else hubvalve/floors in
// the user's cache folder (QStandardPaths::GenericCacheLocation).
QString defaultFloorsCache();

// The floors of `model` as stored for its content key, else derived with
// floorsOf and stored: in model.folder, else in `cacheFolder` (empty: no
// cache). A model without a folder is only derived. Never throws; a failed
// store costs only the next process a derivation.
ModelFloors storedFloorsOf(const TaughtModel& model, const QString& cacheFolder);
ModelFloors storedFloorsOf(const TaughtModel& model);  // with defaultFloorsCache()

// The floors stored in `file` for `key`; none when the file is missing, no
// regular file, too large, not this version's, of another key or out of range.
std::optional<ModelFloors> readStoredFloors(const QString& file, const QByteArray& key);

// True when storedFloorsOf(model, cacheFolder) would read its floors, not derive them.
bool hasStoredFloors(const TaughtModel& model, const QString& cacheFolder);

// How many times storedFloorsOf derived floors in this process, for tests and reports.
int64_t storedFloorsDerivations();

}  // namespace hubvalve
