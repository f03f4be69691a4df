// The service program with its long work in steps of a few rows, so that a small file written
// before takes as many steps as a large one does at the real step sizes.
#include "service/ServiceProgram.h"
#include "worklist/WorklistCleanup.h"
#include "worklist/WorklistUpgrade.h"

int main(int argc, char** argv) {
  g_WorklistUpgradeRowsPerStep = RERAZ_SMALL_STEP_ROWS;
  g_WorklistCleanupRowsPerBatch = RERAZ_SMALL_STEP_ROWS;
  return RunServiceProgram(argc, argv);
}
