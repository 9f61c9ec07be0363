// Sending the chosen image record by record, and the deferred record after it.
#pragma once

namespace korvel {

// 0, 121 (no image fits), 122 (up to date) or 201 (a record failed).
int ProgramImage();
// 0 when there is no deferred record or it was acknowledged with R6; otherwise 1 or 2.
int SendDeferredRecord();

}  // namespace korvel
