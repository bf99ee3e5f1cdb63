// New, uniquely named files and folders with the permissions of any other tool.
//
// QTemporaryFile and QTemporaryDir create 0600 files and 0700 folders whatever
// the umask, and a rename keeps those modes: a library written through them
// cannot be read by another account (the host's service, a station's share).
// These create entries as open() and mkdir() do: files 0666 and folders 0777
// less the umask on POSIX; on Windows the folder's inherited ACL applies.
#pragma once

#include <QFile>
#include <QString>

namespace hubvalve {

// Opens *file (write-only) on a new file named `prefix` plus six random
// characters, in an existing folder; the name never replaces an entry already
// there. False with the cause in *error (the folder missing, not writable).
bool openFreshFile(const QString& prefix, QFile* file, QString* error);

// Creates a new, empty folder named `prefix` plus six random characters and
// returns its path; empty with the cause in *error when that fails.
QString makeFreshFolder(const QString& prefix, QString* error);

}  // namespace hubvalve
