// The errors of a loop that tries again and again until it gets through (the adapter is
// looked for ten times a second): each is said once, with its reason, and its repeats are
// counted, the count said once the error changes or ends, so that the log keeps the reason
// in view instead of filling with copies of it.
#pragma once

namespace korvel {

// Starts one pass of the loop.
void BeginErrorPass();
// An error met in this pass: added to the log unless it stood already, then only counted.
void SayError(const char* line);
// Ends the pass: each standing error the pass did not meet has ended, every one when the
// pass got through, and one met more than once is followed by "(same error N times) LINE".
void EndErrorPass(bool gotThrough);
// Whether this pass has met an error, and whether any error stands.
bool ErrorMetInPass();
bool ErrorStanding();
// Forgets every standing error unsaid, as a process that starts over.
void ForgetErrors();

}  // namespace korvel
