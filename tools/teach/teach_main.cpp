// hubvalve-teach: teach a wheel type from one camera image.
//
//   hubvalve-teach [IMAGE] [--background FILE] [--models LIB] [--plugin PATH]
//
// Opens the image with the suggested circles drawn, runs the plug-in on every
// change, and saves the taught model into the model library LIB.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>

#include <cstdio>

#include "tools/teach/teach_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("hubvalve-teach"));
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Teach a wheel type from one camera image."));
  parser.addHelpOption();
  parser.addPositionalArgument(QStringLiteral("image"), QStringLiteral("Camera image of a wheel."),
                               QStringLiteral("[IMAGE]"));
  parser.addOptions({
      {QStringLiteral("background"), QStringLiteral("Station background without a wheel."),
       QStringLiteral("FILE")},
      {QStringLiteral("models"), QStringLiteral("Model library folder to save models into."),
       QStringLiteral("LIB")},
      {QStringLiteral("plugin"), QStringLiteral("Plug-in library (hubvalve beside this program)."),
       QStringLiteral("PATH")},
  });
  parser.process(app);
  const QStringList images = parser.positionalArguments();
  if (images.size() > 1) {
    std::fprintf(stderr, "hubvalve-teach: expected at most one image; see --help\n");
    return 2;
  }

  hubvalve::TeachOptions options;
  const QString here = QCoreApplication::applicationDirPath();
  options.pluginPath = parser.isSet(QStringLiteral("plugin"))
                           ? parser.value(QStringLiteral("plugin"))
                           : here + QStringLiteral("/hubvalve");
  options.modelsDir = parser.value(QStringLiteral("models"));
  // The plug-in reads the stored background beside its host program.
  options.storageDir = here;
  hubvalve::TeachWindow window(options);
  window.show();
  QString error;
  if (!window.startPlugin(&error)) {
    std::fprintf(stderr, "hubvalve-teach: %s\n", qPrintable(error));
  }
  // Background first, so the first suggestion and run already use it.
  if (parser.isSet(QStringLiteral("background")) &&
      !window.openBackground(parser.value(QStringLiteral("background")), &error)) {
    std::fprintf(stderr, "hubvalve-teach: %s\n", qPrintable(error));
  }
  if (!images.isEmpty() && !window.openImage(images.first(), &error)) {
    std::fprintf(stderr, "hubvalve-teach: %s\n", qPrintable(error));
  }
  return app.exec();
}
