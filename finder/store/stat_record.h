// The bytes a fingerprint gathers of one path, shared by the folder and the
// model-file fingerprints so both see a change alike.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <filesystem>

namespace hubvalve {

// The eight bytes of `v`, in the machine's order (fingerprints stay in memory).
void appendNumber(QByteArray& out, int64_t v);

enum class StatParts {
  kAll,       // kind, size, device, file number, modification and change times
  kIdentity,  // kind, device and file number: what stays while entries come and go
};

// `parts` of `path` (of a link itself unless `followLink`), or -1 when it
// cannot be read. On Windows, which keeps no change time a program cannot set
// and no file number std::filesystem shows, the kind and, for kAll, the size
// and write time of what the path leads to.
void appendStat(QByteArray& out, const std::filesystem::path& path, bool followLink,
                StatParts parts);

}  // namespace hubvalve
