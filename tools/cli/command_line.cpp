/*
 * Words the shared error, version and help texts; the error and version functions print and return
 * an exit code, while the other two only build text for the caller to print.
 */
#include "tools/cli/command_line.h"

#include <cstdio>

#include "finder/store/printable_text.h"

namespace hubvalve {

int inputError(const char* program, const QString& message) {
  // A flag value or a path can hold control characters: one escaped line.
  std::fprintf(stderr, "%s: %s\n", program, printableLine(message).toUtf8().constData());
  return kProgramInputError;
}

QString optionErrorText(const QCommandLineParser& parser) {
  QString text = parser.errorText().trimmed();
  // Trimmed first, since trailing whitespace would hide the full stop from this test.
  if (text.endsWith(QLatin1Char('.'))) {
    text.chop(1);
  }
  return text + QStringLiteral("; see --help");
}

int printVersion(const char* program, const QString& more) {
  std::fprintf(stdout, "%s %s\n", program, HUBVALVE_VERSION);
  // Without this test an empty text would still print a blank line.
  if (!more.isEmpty()) {
    std::fprintf(stdout, "%s\n", more.toUtf8().constData());
  }
  return kProgramAllGood;
}

QString helpClosing(const QStringList& examples, const QString& whatOneMeans) {
  QString text = QStringLiteral("\nExamples:\n");
  for (const QString& example : examples) {
    text += QStringLiteral("  %1\n").arg(example);
  }
  // arg() binds to this literal alone, not to the text so far, so a %1 inside an example stays as
  // written.
  text += QStringLiteral(
              "\nExit codes:\n"
              "  0  every image or run came out as asked\n"
              "  1  %1; the others still ran\n"
              "  2  flag or input error before the first image; one line on stderr names it\n")
              .arg(whatOneMeans);
  return text;
}

}  // namespace hubvalve
