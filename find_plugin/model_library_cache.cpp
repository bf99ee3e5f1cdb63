#include "find_plugin/model_library_cache.h"

#include <QByteArray>
#include <QFileInfo>

#include <algorithm>
#include <map>
#include <optional>
#include <thread>

#include "finder/store/folder_fingerprint.h"

namespace hubvalve {

namespace {

// One entry of a library as last read.
struct FolderState {
  QByteArray fingerprint;  // empty: read it again next time
  std::optional<TaughtModel> model;
  std::string refusal;  // the warning line when no model
};

// Everything the process knows of one library path.
struct PathState {
  std::mutex mutex;  // one load of a path at a time; other paths load beside it
  QByteArray signature;
  std::map<std::string, FolderState> folders;  // by entry name
  std::shared_ptr<const LoadedLibrary> library;
};

// Libraries stay shared while any caller uses the path; the registry is
// bounded so a host that wanders over many paths does not keep them all.
constexpr size_t kMaxKeptPaths = 16;

std::shared_ptr<PathState> stateFor(const QString& path) {
  static std::mutex mutex;
  static std::map<QString, std::shared_ptr<PathState>> states;
  std::lock_guard<std::mutex> lock(mutex);
  std::shared_ptr<PathState>& state = states[path];
  if (!state) {
    state = std::make_shared<PathState>();
    if (states.size() > kMaxKeptPaths) {
      for (auto it = states.begin(); it != states.end();) {
        // Only the registry holds it: no caller is loading or waiting for this path.
        it = it->second.use_count() == 1 && it->first != path ? states.erase(it) : std::next(it);
      }
    }
  }
  return state;
}

int loadThreads() {
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
}

// Reads one entry until its fingerprint holds still across the read.
FolderState readFolder(const LibraryEntry& entry, const QByteArray& fingerprint) {
  FolderState state;
  QByteArray before = fingerprint;
  for (int read = 0; read < kMaxFolderReads; ++read) {
    TaughtModel model;
    std::string refusal;
    const bool ok = loadLibraryEntry(entry, model, refusal);
    // A skipped entry has no folder to fingerprint: its skip reason stands for it.
    const QByteArray after = entry.skip.empty() ? folderFingerprint(entry.path) : fingerprint;
    if (after == before) {
      state.fingerprint = after;
      if (ok) {
        state.model = std::move(model);
      } else {
        state.refusal = refusal;
      }
      return state;
    }
    before = after;
  }
  state.refusal = entry.name + ": changed while being read, left out until it holds still";
  return state;
}

// The library signature: every entry's name and fingerprint, in name order.
QByteArray signatureOf(const std::vector<LibraryEntry>& entries,
                       const std::vector<QByteArray>& fingerprints) {
  QByteArray signature;
  for (size_t i = 0; i < entries.size(); ++i) {
    signature.append(entries[i].name.data(), static_cast<int>(entries[i].name.size()));
    signature.append('\0');
    signature.append(entries[i].skip.data(), static_cast<int>(entries[i].skip.size()));
    signature.append('\0');
    signature.append(QByteArray::number(fingerprints[i].size()));
    signature.append(fingerprints[i]);
  }
  return signature;
}

std::shared_ptr<const LoadedLibrary> load(const QString& path, int maxModels, PathState& state,
                                          QString* why) {
  std::vector<LibraryEntry> entries;
  std::string error;
  if (!listModelLibrary(path.toStdString(), entries, error)) {
    const QFileInfo info(path);
    *why = QStringLiteral("model library %1 %2")
               .arg(path, !info.exists()  ? QStringLiteral("does not exist")
                          : !info.isDir() ? QStringLiteral("is not a folder")
                                          : QStringLiteral("cannot be read (permission denied)"));
    return nullptr;
  }
  // A backup copy too many must not stop the line: the first by name serve.
  std::string overCap;
  if (entries.size() > static_cast<size_t>(maxModels)) {
    overCap = QStringLiteral(
                  "model library %1 holds %2 folders, more than %3: from \"%4\" on, "
                  "%5 left out")
                  .arg(path)
                  .arg(entries.size())
                  .arg(maxModels)
                  .arg(QString::fromStdString(entries[static_cast<size_t>(maxModels)].name))
                  .arg(entries.size() - static_cast<size_t>(maxModels))
                  .toStdString();
    entries.resize(static_cast<size_t>(maxModels));
  }
  const int n = static_cast<int>(entries.size());
  std::vector<QByteArray> fingerprints(entries.size());
  forEachIndexInParallel(n, loadThreads(), [&](int i) {
    fingerprints[i] = entries[i].skip.empty() ? folderFingerprint(entries[i].path)
                                              : QByteArray("skipped: ") + entries[i].skip.c_str();
  });
  QByteArray signature = signatureOf(entries, fingerprints);
  signature.append(overCap.data(), static_cast<int>(overCap.size()));
  if (state.library && signature == state.signature) {
    return state.library;
  }
  // Only entries whose fingerprint moved are read; the rest keep their last read.
  std::vector<std::optional<FolderState>> fresh(entries.size());
  forEachIndexInParallel(n, loadThreads(), [&](int i) {
    const auto known = state.folders.find(entries[i].name);
    const bool same = known != state.folders.end() && !known->second.fingerprint.isEmpty() &&
                      known->second.fingerprint == fingerprints[i];
    if (!same) {
      fresh[i] = readFolder(entries[i], fingerprints[i]);
    }
  });
  std::map<std::string, FolderState> folders;
  std::vector<TaughtModel> models;
  std::vector<std::string> refused;
  if (!overCap.empty()) {
    refused.push_back(overCap);
  }
  bool settled = true;
  for (size_t i = 0; i < entries.size(); ++i) {
    FolderState& slot = folders[entries[i].name];
    if (fresh[i]) {
      slot = std::move(*fresh[i]);
      settled = settled && !slot.fingerprint.isEmpty();
      fingerprints[i] = slot.fingerprint;
    } else {
      slot = state.folders[entries[i].name];
    }
    if (slot.model) {
      models.push_back(*slot.model);
    } else {
      refused.push_back(slot.refusal);
    }
  }
  state.folders = std::move(folders);
  // A folder left out for changing under its read keeps the signature open: the next call reads.
  state.signature = settled ? signatureOf(entries, fingerprints)
                                  .append(overCap.data(), static_cast<int>(overCap.size()))
                            : QByteArray();
  // The last library lends its signatures and cross scores to the models it shares with this one.
  state.library =
      state.library
          ? std::make_shared<const LoadedLibrary>(path, std::move(models), std::move(refused),
                                                  state.library->library)
          : std::make_shared<const LoadedLibrary>(path, std::move(models), std::move(refused));
  return state.library;
}

}  // namespace

std::shared_ptr<const LoadedLibrary> sharedModelLibrary(const QString& path, QString* why,
                                                        int maxModels) {
  const std::shared_ptr<PathState> state = stateFor(path);
  std::lock_guard<std::mutex> lock(state->mutex);
  try {
    return load(path, std::clamp(maxModels, 1, kLargestModelCap), *state, why);
  } catch (const std::exception& e) {
    *why = QStringLiteral("model library %1 cannot be loaded: %2").arg(path, e.what());
    return nullptr;
  }
}

std::shared_ptr<const LoadedLibrary> ModelLibraryCache::get(const QString& path, bool* reloaded,
                                                            QString* why, int maxModels) {
  std::shared_ptr<const LoadedLibrary> library = sharedModelLibrary(path, why, maxModels);
  std::lock_guard<std::mutex> lock(mutex_);
  *reloaded = library != nullptr && library != last_;
  if (library) {
    last_ = library;
  }
  return library;
}

}  // namespace hubvalve
