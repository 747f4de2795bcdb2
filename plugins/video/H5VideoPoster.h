// The poster: `h5Video_setImageUrl` (the player's image-view extension) loads an
// address into an image view. Web addresses go through the core's image loader; a
// local path (the plugin has already turned the page path into a sandbox path and
// checked it) is read, and either's bytes decoded, in the posters' bounded queue
// (`h5VideoPosterQueue`, past which a poster is not loaded and the system log says
// why). Bytes that decode become the view's image on the main thread; a failed load or
// bytes that are not an image leave the view as it was. A later call wins over an
// earlier one still loading.
//
// The view is held weakly while loading. Threads: call on the main thread.
#pragma once

#include <string>

#include "platform/foundation/Dispatch.h"
#include "platform/ui/UIImageView.h"

inline constexpr size_t kMaxQueuedPosters = 16;
vor::BoundedQueue& h5VideoPosterQueue();

void h5Video_setImageUrl(UIImageView* view, const std::string& address);
