// The poster: `h5Video_setImageUrl` (the player's image-view extension) loads an
// address into an image view. Web addresses go through the core's image loader; a
// local path (the plugin has already turned the page path into a sandbox path and
// checked it) is read on a global queue. Bytes that decode become the view's image on
// the main thread; a failed load or bytes that are not an image leave the view as it
// was. A later call wins over an earlier one still loading.
//
// The view is held weakly while loading. Threads: call on the main thread.
#pragma once

#include <string>

#include "platform/ui/UIImageView.h"

void h5Video_setImageUrl(UIImageView* view, const std::string& address);
