/*
 * Draws nothing and answers false for each record and path.
 */
#include "tools/run_report.h"

namespace hubvalve {

bool writeRunReport(const RunRecord&, const QString&) {
  return false;
}

}  // namespace hubvalve
