/*
 * Defines the runtime class of the options for new web views.
 */
#include "core/web/H5CoreWebviewCreateOptins.h"

RT_DEFINE(H5CoreWebviewCreateOptins, rt::Object)
