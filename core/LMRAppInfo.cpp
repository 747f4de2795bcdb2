/*
 * Registers LMRAppInfo with the runtime as a class below rt::Object.
 */
#include "core/LMRAppInfo.h"

RT_DEFINE(LMRAppInfo, rt::Object)
