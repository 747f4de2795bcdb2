/*
 * Registers LMRAppInfo with the runtime as a class under rt::Object.
 */
#include "core/engine/LMRAppInfo.h"

RT_DEFINE(LMRAppInfo, rt::Object)
