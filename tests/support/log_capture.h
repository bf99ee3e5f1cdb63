// Collects Qt log messages while alive, so tests can check texts and levels.
#pragma once

#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

#include <mutex>

namespace hubvalve_test {

struct LogEntry {
  QtMsgType type;
  QString text;
  bool hasContext;  // a file, line or function was recorded
};

class LogCapture {
 public:
  LogCapture() {
    std::lock_guard<std::mutex> lock(mutex());
    active() = this;
    previous_ = qInstallMessageHandler(&LogCapture::handle);
  }
  ~LogCapture() {
    std::lock_guard<std::mutex> lock(mutex());
    qInstallMessageHandler(previous_);
    active() = nullptr;
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  QVector<LogEntry> entries;

  // Texts of the given level, in order.
  QStringList texts(QtMsgType type) const {
    QStringList out;
    for (const LogEntry& e : entries) {
      if (e.type == type) {
        out << e.text;
      }
    }
    return out;
  }
  bool has(QtMsgType type, const QString& text) const { return texts(type).contains(text); }
  // True when some message of that level starts with `prefix`.
  bool hasPrefix(QtMsgType type, const QString& prefix) const {
    for (const QString& t : texts(type)) {
      if (t.startsWith(prefix)) {
        return true;
      }
    }
    return false;
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static LogCapture*& active() {
    static LogCapture* capture = nullptr;
    return capture;
  }
  static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (LogCapture* capture = active()) {
      const bool hasContext =
          context.file != nullptr || context.line != 0 || context.function != nullptr;
      capture->entries.push_back({type, text, hasContext});
    }
  }

  QtMessageHandler previous_ = nullptr;
};

}  // namespace hubvalve_test
