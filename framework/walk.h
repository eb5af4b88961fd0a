// Stepping a walk over an index with NXTREC the way the utilities do: a
// failed step is shown and the walk goes on with the record still in the
// buffer, but a read error that comes back on the very next step as well
// ends the walk, so a file that keeps failing at one place cannot hold it.
#pragma once

enum WalkStep {
  kWalkBroken = -1,  // a read error came back on the next step: stop here
  kWalkEnd = 0,      // no more records (101)
  kWalkNext = 1,     // a record to work on is in the buffer
};

// Steps the walk on `fileNumber`. `failedReads` counts the failed steps in a
// row; set it to 0 when the walk starts. Each failed step shows
// "\nerror NXTREC, %d" with the layer's error.
WalkStep NextInWalk(int fileNumber, void* buffer, int* failedReads);
