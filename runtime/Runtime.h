// Everything a class that takes part in dispatch by name usually needs.
#pragma once

#include "runtime/Block.h"
#include "runtime/Class.h"
#include "runtime/Dynamic.h"
#include "runtime/Encoding.h"
#include "runtime/Exception.h"
#include "runtime/Invocation.h"
#include "runtime/Method.h"
#include "runtime/NSString.h"
#include "runtime/Protocol.h"
#include "runtime/Ref.h"
#include "runtime/Selector.h"
#include "runtime/Send.h"
#include "runtime/Signature.h"
