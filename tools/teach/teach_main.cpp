// hubvalve-teach: teach a wheel type from one camera image.
//
//   hubvalve-teach [IMAGE] [--background FILE] [--models LIB] [--algo-plugin FILE]
//
// Opens the image with the suggested circles drawn, runs the plug-in on every
// change, self-tests each run's model and saves the taught model into the
// model library LIB.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

#include "tools/cli/command_line.h"
#include "tools/teach/teach_window.h"

namespace {

constexpr const char* kProgram = "hubvalve-teach";

const char* const kUsage =
    "Usage: hubvalve-teach [options] [IMAGE]\n"
    "\n"
    "Teach a wheel type from one camera image: the suggested circles drawn, the\n"
    "plug-in run on every change, each run's model self-tested (OK or NG), the\n"
    "model saved into a model library (docs/teach.md).\n"
    "\n"
    "Options:\n"
    "  -h, --help               Show this help and exit.\n"
    "  --version                Print the version and exit.\n"
    "  --background FILE        Station background without a wheel.\n"
    "  --models LIB             Model library folder to save models into.\n"
    "  --algo-plugin FILE       Plug-in library to run (default: hubvalve beside\n"
    "                           this program).\n"
    "\n"
    "Arguments:\n"
    "  IMAGE                    Camera image of a wheel.\n";

int fail(const QString& message) {
  return hubvalve::inputError(kProgram, message);
}

// Where Qt would abort for want of a display (its platform plug-in cannot
// connect), the reason in one line; empty when a window can open.
QString noDisplay() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  const bool needsDisplay =
      platform.isEmpty() || platform.startsWith("xcb") || platform.startsWith("wayland");
  if (needsDisplay && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    return QStringLiteral(
        "no display to open the window on (DISPLAY is not set); run it in a "
        "desktop session, or with QT_QPA_PLATFORM=offscreen for a test");
  }
#endif
  return QString();
}

}  // namespace

int main(int argc, char** argv) {
  // The flags are read before the QApplication exists: --help and --version
  // need no display, and Qt's own -plugin flag would take a --plugin of ours.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) {
    arguments << QString::fromLocal8Bit(argv[i]);
  }
  QCommandLineParser parser;
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Show this help and exit."));
  const QCommandLineOption version(QStringLiteral("version"),
                                   QStringLiteral("Print the version and exit."));
  const QCommandLineOption background(
      QStringLiteral("background"), QStringLiteral("Station background."), QStringLiteral("FILE"));
  const QCommandLineOption models(QStringLiteral("models"), QStringLiteral("Model library."),
                                  QStringLiteral("LIB"));
  const QCommandLineOption plugin(QStringLiteral("algo-plugin"), QStringLiteral("Plug-in library."),
                                  QStringLiteral("FILE"));
  parser.addOptions({help, version, background, models, plugin});
  if (!parser.parse(arguments)) {
    return fail(hubvalve::optionErrorText(parser));
  }
  if (parser.isSet(help)) {
    std::fputs(kUsage, stdout);
    std::fputs(qPrintable(hubvalve::helpClosing(
                   {"hubvalve-teach",
                    "hubvalve-teach samples/wheel-2-5spokes.png --background "
                    "samples/backGround/1.BMP --models lib",
                    "hubvalve-teach wheel.png --algo-plugin build/bin/libhubvalve.so"},
                   "not used: the window's verdicts and refusals are shown in it")),
               stdout);
    return hubvalve::kProgramAllGood;
  }
  if (parser.isSet(version)) {
    return hubvalve::printVersion(kProgram);
  }
  const QStringList images = parser.positionalArguments();
  if (images.size() > 1) {
    return fail(QStringLiteral("expected at most one image; see --help"));
  }
  // Everything a window would only refuse is said here, before one is needed.
  for (const QCommandLineOption* file : {&background, &plugin}) {
    if (parser.isSet(*file) && !QFileInfo(parser.value(*file)).isFile()) {
      return fail(
          QStringLiteral("%1 not found: %2")
              .arg(file == &plugin ? QStringLiteral("plug-in") : QStringLiteral("background"),
                   parser.value(*file)));
    }
  }
  if (!images.isEmpty() && !QFileInfo(images.first()).isFile()) {
    return fail(QStringLiteral("image not found: %1").arg(images.first()));
  }
  const QString display = noDisplay();
  if (!display.isEmpty()) {
    return fail(display);
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("hubvalve-teach"));
  hubvalve::TeachOptions options;
  const QString here = QCoreApplication::applicationDirPath();
  options.pluginPath =
      parser.isSet(plugin) ? parser.value(plugin) : here + QStringLiteral("/hubvalve");
  options.modelsDir = parser.value(models);
  // The plug-in reads the stored background beside its host program.
  options.storageDir = here;
  hubvalve::TeachWindow window(options);
  window.show();
  QString error;
  if (!window.startPlugin(&error)) {
    std::fprintf(stderr, "hubvalve-teach: %s\n", qPrintable(error));
  }
  // Background first, so the first suggestion and run already use it.
  if (parser.isSet(background) && !window.openBackground(parser.value(background), &error)) {
    std::fprintf(stderr, "hubvalve-teach: %s\n", qPrintable(error));
  }
  if (!images.isEmpty() && !window.openImage(images.first(), &error)) {
    std::fprintf(stderr, "hubvalve-teach: %s\n", qPrintable(error));
  }
  return app.exec();
}
