// Text from outside (folder names, image paths, host inputs, library errors)
// made safe for one line of a log, stderr or a report.
//
// A name holding a newline would otherwise split a log line into a forged one
// ("evil\nhubvalve-find: model refused: ..."), and a 100 KB input would be
// repeated into every line that names it. printableLine escapes every control
// character (C0, DEL, C1 and the Unicode line and paragraph separators) as
// \xHH or \uHHHH, keeps every other character, and cuts what remains beyond
// `maxChars` characters to "... (N more characters)". UTF-8 in, UTF-8 out;
// invalid UTF-8 comes back with the replacement character as Qt decodes it.
#pragma once

#include <QString>

#include <string>

namespace hubvalve {

// Longest line text that is logged whole: far beyond any message of ours with
// its names, far below what floods a log.
constexpr int kMaxLogLineChars = 2000;

QString printableLine(const QString& text, int maxChars = kMaxLogLineChars);
std::string printableLine(const std::string& utf8, int maxChars = kMaxLogLineChars);

}  // namespace hubvalve
