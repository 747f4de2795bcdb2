/*
 * Defines the runtime class of UIEvent, whose methods are inline.
 */
#include "platform/ui/UIEvent.h"

RT_DEFINE(UIEvent, rt::Object)
