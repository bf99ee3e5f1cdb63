// `hubvalve-run --suggest IMAGE [--background FILE] [--center X,Y] [--report] [--out DIR]`:
// the teach circles suggested from one image, printed as a ready job entry.
#pragma once

#include <QStringList>

namespace hubvalve {

// True when the arguments ask for suggestions instead of runs.
bool wantsSuggestion(const QStringList& arguments);

// v rounded to `decimals` places (0..15), as the double nearest that decimal,
// so that the JSON line prints it as written: 7.6, not 7.6000000000000005.
double roundedToDecimals(double v, int decimals);

// Runs the suggestion command line (arguments[0] is the program). stdout: one
// JSON job entry {"image", "center", "roi", "barRoi", "barNum"}; stderr: the
// ranked valve candidates. Exit code 0 with a suggestion, 1 when the image
// gave none, 2 for input errors; each failure with one line on stderr.
int runSuggestCommandLine(const QStringList& arguments);

}  // namespace hubvalve
