// Outside text made safe for one log line: every control character escaped,
// every other character kept, long text cut with a count.
#include "finder/store/printable_text.h"

#include <gtest/gtest.h>

namespace hubvalve {
namespace {

TEST(PrintableLine, EscapesEveryLineBreakAndKeepsTheRest) {
  const struct {
    const char* what;
    QString text;
    QString printed;
  } cases[] = {
      {"plain name with a backslash", QStringLiteral("wheel 7\\b"), QStringLiteral("wheel 7\\b")},
      {"newline and carriage return", QStringLiteral("a\nb\rc"), QStringLiteral("a\\x0ab\\x0dc")},
      {"tab, escape and delete", QStringLiteral("\t\x1b\x7f"), QStringLiteral("\\x09\\x1b\\x7f")},
      {"C1 next line", QString(QChar(0x85)), QStringLiteral("\\x85")},
      {"Unicode line and paragraph separators", QString(QChar(0x2028)) + QChar(0x2029),
       QStringLiteral("\\u2028\\u2029")},
      {"other non-ASCII kept", QStringLiteral("R\u00e4der \u8f6e"),
       QStringLiteral("R\u00e4der \u8f6e")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(printableLine(c.text), c.printed) << c.what;
  }
}

TEST(PrintableLine, CutsLongTextAndSaysHowMuchWasLeftOut) {
  EXPECT_EQ(printableLine(QString(100000, QLatin1Char('m')), 10),
            QStringLiteral("mmmmmmmmmm... (99990 more characters)"));
  EXPECT_EQ(printableLine(std::string(10, 'm'), 10), std::string(10, 'm'));
}

}  // namespace
}  // namespace hubvalve
