// request_cancel: lets a running request notice that its client asked to
// stop it, through a probe the server sets around the request.
#pragma once

#include <functional>

// Installs the probe asked by requestCancelled() until requestCancelEnd();
// an empty probe means the request cannot be cancelled.  Cannot fail.
void requestCancelBegin(std::function<bool()> probe);

// Removes the probe and forgets a cancel seen.  Cannot fail.
void requestCancelEnd();

// True once the probe has reported a cancel during this request (sticky).
// Cheap: the probe is asked at most once every few milliseconds of a
// coarse clock, so long loops may call this on every step.
bool requestCancelled();
