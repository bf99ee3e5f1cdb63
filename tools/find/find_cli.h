// The command line of hubvalve-find (docs/find.md).
#pragma once

#include <QStringList>

namespace hubvalve {

// Exit codes of hubvalve-find.
enum FindExitCode : int {
  kFindAllFound = 0,      // every image got a model and a valve
  kFindSomeNotFound = 1,  // at least one image fits no model or no valve was located
  kFindInputError = 2,    // usage or input error, one line on stderr
};

// Runs the program on `arguments` (arguments[0] is the program). Needs a live
// QCoreApplication: stored backgrounds are looked for beside the program.
int runFindCommandLine(const QStringList& arguments);

}  // namespace hubvalve
