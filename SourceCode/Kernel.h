// The kernel library's public interface in one include.
#pragma once

#include "debug.h"
#include "base.h"
#include "RefBase.h"
#include "tracedheap.h"
#include "containers/Array.h"
#include "containers/stack.h"
#include "singletonmanager/SingletonManager.h"
#include "memory/memblock.h"
#include "memory/MemDump.h"
#include "Serialize/AutoSerialize.h"
#include "string/stringclass.h"
#include "Property/Property.h"
#include "Property/ScalarProperty.h"
#include "Property/PropertyMap.h"
#include "Property/PropertyHolder.h"
