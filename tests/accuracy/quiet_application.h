// The start-up every accuracy suite shares: a Qt application (the plug-in and
// the stored backgrounds are found beside the test program through it) whose
// log lines are dropped, as the plug-in logs a line per run and the tables are
// what matter.
#pragma once

namespace hubvalve_test {

// Creates the application on the first call (later calls do nothing) and
// silences Qt's messages. Thread-safe.
void startQuietApplication();

}  // namespace hubvalve_test
