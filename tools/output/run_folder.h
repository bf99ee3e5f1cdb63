// A program's output folder, built beside its final place and swapped in whole.
//
// begin() makes an empty staging folder next to `finalPath`
// (".<name>.partial-XXXXXX" in the same parent, so the swap is a rename on one
// file system). The program writes into stagingPath(). commit() moves a folder
// already at finalPath aside, renames the staging folder into place and then
// deletes the old one, so finalPath always holds the files of exactly one
// complete run: never a mix of two, never a stale file. Without a commit
// (discard() or destruction) the staging folder is deleted and finalPath is
// left as it was. The folder gets the umask's permissions (0777 less it on
// POSIX), as a folder made by mkdir would.
#pragma once

#include <QString>
#include <QStringList>

namespace hubvalve {

class StagedFolder {
 public:
  // What begin() does when something is already at finalPath.
  enum class Existing {
    kReplace,  // replace it on commit (only a folder of this program's files)
    kRefuse,   // fail begin() with "exists"
  };

  StagedFolder() = default;
  ~StagedFolder() { discard(); }  // an uncommitted staging folder is removed
  StagedFolder(const StagedFolder&) = delete;
  StagedFolder& operator=(const StagedFolder&) = delete;

  // Creates the parent folders and the staging folder. `ownFiles` are the
  // names (wildcards allowed: "baseImage.*") this program writes into such a
  // folder: with kReplace, a folder holding anything else is refused rather
  // than deleted, and so is a plain file. An empty list replaces any folder.
  // False with a one-line cause.
  bool begin(const QString& finalPath, Existing existing, const QStringList& ownFiles,
             QString* error);

  // Where to write; empty before a successful begin().
  QString stagingPath() const;
  const QString& finalPath() const { return finalPath_; }

  // Swaps the staging folder into place. False with the cause; the staging
  // folder is then removed and finalPath holds what it held before.
  bool commit(QString* error);

  // Removes the staging folder; finalPath is untouched.
  void discard();

 private:
  QString finalPath_;
  QString staging_;  // empty when nothing is staged
};

}  // namespace hubvalve
