// Runs a program of the build as a user would and collects what it said.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace hubvalve_test {

struct Finished {
  int code = -1;  // -1: did not finish normally within the time
  QStringList stdoutLines;
  QStringList stderrLines;
};

inline QStringList nonEmptyLines(const QByteArray& text) {
  return QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Starts `program` in `workingDir` and waits up to `timeoutMs` for it to end.
inline Finished runProgram(const QString& program, const QStringList& args,
                           const QString& workingDir, int timeoutMs = 120000) {
  QProcess process;
  process.setWorkingDirectory(workingDir);
  process.start(program, args);
  Finished done;
  if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit) {
    return done;
  }
  done.code = process.exitCode();
  done.stdoutLines = nonEmptyLines(process.readAllStandardOutput());
  done.stderrLines = nonEmptyLines(process.readAllStandardError());
  return done;
}

}  // namespace hubvalve_test
