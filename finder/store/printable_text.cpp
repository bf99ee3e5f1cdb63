/*
 * Copies text one UTF-16 unit at a time, replacing control characters with escapes, until the
 * output reaches its limit.
 */
#include "finder/store/printable_text.h"

namespace hubvalve {

namespace {

bool isControl(char16_t c) {
  return c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0x2028 || c == 0x2029;
}

}  // namespace

QString printableLine(const QString& text, int maxChars) {
  QString out;
  int kept = 0;
  // The limit counts escaped output, while `kept` counts input: 2500 plain letters with a limit of
  // 2000 end in "... (500 more characters)".
  for (; kept < text.size() && out.size() < maxChars; ++kept) {
    const char16_t c = text.at(kept).unicode();
    if (!isControl(c)) {
      out += text.at(kept);
    } else if (c < 0x100) {
      out += QStringLiteral("\\x%1").arg(int(c), 2, 16, QLatin1Char('0'));
    } else {
      out += QStringLiteral("\\u%1").arg(int(c), 4, 16, QLatin1Char('0'));
    }
  }
  if (kept < text.size()) {
    out += QStringLiteral("... (%1 more characters)").arg(text.size() - kept);
  }
  return out;
}

std::string printableLine(const std::string& utf8, int maxChars) {
  return printableLine(QString::fromStdString(utf8), maxChars).toStdString();
}

}  // namespace hubvalve
