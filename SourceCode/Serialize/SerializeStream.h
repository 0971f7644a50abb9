// cl_SerializeStream: saves a graph of serializeable objects into a data
// stream and loads it back.
//
// Saving: add the roots with AddSerializeable, choose the serialize flags,
// and call Save with a data stream of your own. Loading: call Load with a data
// stream positioned at the start of a save; the stored roots are appended to
// the top-level list.
//
//   cl_SerializeStream stream;
//   stream.AddSerializeable(*world);
//   stream.SetSerializeFlags(SF_Versioning | SF_ObjectSizes | SF_Compress);
//   bool ok = stream.Save(file);
//
// Objects write and read their data with the primitives (operator<< and
// operator>>, ReadBuffer, WriteBuffer) and store references with WriteLinkID,
// ReadLinkID and LinkSerializeable. Errors never throw: the first one is kept
// (GetLastError), every one is printed to the debug output, and Save or Load
// then returns false.
//
// Saving never reports success for bytes that did not reach the data stream:
// the first write, seek or tell that fails is recorded as SE_WriteFailed, and
// from then on the save writes nothing more. A data stream that buffers (a
// file) may still fail when it is flushed or closed; check those results too.
//
// Loading is safe on any bytes: counts are checked against what the data
// stream still holds before anything is allocated for them, a read past the
// end of the data ends the load with SE_BadObject, and nothing is read or
// written outside a buffer. What the data repeats costs once: an object that
// several records store is read from each but linked and post-loaded once,
// with the links of its last record, and one link ID read again and again in
// a row is kept once. A damaged count cannot link an object to the bytes of
// another record or member (see ReadLinkID).
//
// A loading bar: SetProgressCallback hands the stream a function that it
// calls while it saves or loads records, and that may ask it to stop.
//
//   bool ShowProgress(void* context, int done, int total) {
//     auto* bar = static_cast<LoadingBar*>(context);
//     bar->Set(done, total);
//     return !bar->CancelPressed();  // false: stop
//   }
//   stream.SetProgressCallback(&ShowProgress, &bar);
//   if (!stream.Load(file)) ...  // SE_Cancelled when the player cancelled
#pragma once

// The class lives in its own header so that the standard-type member
// descriptors, which need it complete, can include it without including this
// header back.
#include "Serialize/SerializeStreamClass.h"  // IWYU pragma: export
#include "Serialize/StdMembers.h"            // IWYU pragma: export
