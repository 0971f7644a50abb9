// The registry's side of the library's start. Private to the library.
#pragma once

namespace orvan::detail {

/// After cl_ClassRegistrar::CleanUp, files every record of the classes still
/// loaded again, in the order of their first filing, so that they have the
/// registration IDs they had, followed by the records that registered since
/// CleanUp; gives the records back the member descriptors that CleanUp kept.
/// Does nothing while the registry is filled. Main thread only (InitLib).
void FileClassRecordsAgain();

}  // namespace orvan::detail
