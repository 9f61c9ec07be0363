// Sending the chosen image record by record, and the deferred record after it.
#pragma once

#include <cstdint>

namespace korvel {

// How far the programming run stands as its progress line shows it: set by the worker before
// each progress text, so that a front-end that reads it from its repaint hook sees the figures
// of the percentage it is shown. The run ends with the identity read after the image and the
// final record; what is left of it is what the front-ends estimate the time left from.
struct ProgrammingProgress {
  int recordsDone = 0;
  int recordsTotal = 0;
  std::uint32_t bytesSent = 0;  // the frames of the records done
  // The exchanges of the run when none is retried: each record sent, the identity read and the
  // final record; and their frames.
  int requestsDone = 0;
  int requestsTotal = 0;
  std::uint32_t bytesTotal = 0;
  // What the device is known to spend still ahead beyond the link's turnaround: the erases.
  std::uint32_t waitsAheadMs = 0;
  // Only the erase and what follows it are left: set as the last record ahead of the erase is
  // done, so that the progress text of that record says so already.
  bool finishing = false;
};
extern ProgrammingProgress programmingProgress;

// 0, 121 (no image fits), 122 (up to date) or 201 (a record failed).
int ProgramImage();
// 0 when there is no deferred record or it was acknowledged with R6; otherwise 1 or 2.
int SendDeferredRecord();

}  // namespace korvel
