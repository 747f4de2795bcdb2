/*
 * Registers the service base class with the runtime under rt::Object.
 */
#include "core/engine/H5Service.h"

RT_DEFINE(H5Service, rt::Object)
