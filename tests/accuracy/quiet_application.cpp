/*
 * Keeps one Qt application alive for the whole process and discards Qt's log messages.
 */
#include "tests/accuracy/quiet_application.h"

#include <QCoreApplication>

namespace hubvalve_test {

// The arguments are static because QCoreApplication refers to argc and argv throughout its life.
void startQuietApplication() {
  static int argc = 1;
  static char name[] = "hubvalve_accuracy_suite";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
}

}  // namespace hubvalve_test
