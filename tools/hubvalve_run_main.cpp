// hubvalve-run: drives the plug-in like the inspection host (docs/cli.md).
#include <QCoreApplication>

#include "tools/run_cli.h"

int main(int argc, char** argv) {
  // The plug-in and the backGround/ folder are found beside this program.
  QCoreApplication app(argc, argv);
  return hubvalve::runCommandLine(QCoreApplication::arguments());
}
