// The command line of hubvalve-run (docs/cli.md).
#pragma once

#include <QStringList>

namespace hubvalve {

// Exit codes of the command-line host.
enum ExitCode : int {
  kExitAllTrue = 0,     // every run returned true
  kExitRunFalse = 1,    // at least one run returned false or failed
  kExitInputError = 2,  // usage or input error found before any run, one line on stderr
};

// Runs the program on `arguments` (arguments[0] is the program). Needs a live
// QCoreApplication: the plug-in is looked for beside the program by default.
int runCommandLine(const QStringList& arguments);

}  // namespace hubvalve
