// What each platform's implementation of the locks provides to the portable
// factory. Exactly one platform source defines these, chosen by the build.
#pragma once

#include "threading/SyncObjects.h"

namespace orvan::kernel {

/// A new critical section of this platform; never null.
i_SimpleSyncObject* NewPlatformCriticalSection();
/// A new mutex of this platform; never null (a failed system object reports
/// IsValid() false).
i_ComplexSyncObject* NewPlatformMutex(char const* name, bool bInitialOwner);

}  // namespace orvan::kernel
