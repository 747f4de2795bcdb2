// Everything a class that takes part in dispatch by name usually needs.
#pragma once

#include "runtime/Class.h"
#include "runtime/Encoding.h"
#include "runtime/Exception.h"
#include "runtime/Method.h"
#include "runtime/NSString.h"
#include "runtime/Ref.h"
#include "runtime/Selector.h"
#include "runtime/Send.h"
