// What a folder holds as a fingerprint, to tell whether it changed since it was read.
//
// The fingerprint covers the folder itself and every entry directly in it: its
// name, kind, size, modification time and, where the system keeps them, its
// change time and file number (inode). A file rewritten and given back its old
// size and modification time still has a new change time, and a file replaced
// by rename a new file number, so equal fingerprints mean nothing was added,
// removed, replaced or rewritten, as far as the file system records it. A
// symbolic link counts twice, itself and its target, so a model rewritten
// behind a link changes the fingerprint as one rewritten in place does. Paths
// are UTF-8. Never throws; a folder that cannot be read gives a fingerprint
// that says so (and differs from any readable one).
#pragma once

#include <QByteArray>

#include <string>

namespace hubvalve {

QByteArray folderFingerprint(const std::string& folder);

}  // namespace hubvalve
