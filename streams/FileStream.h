// cl_FileStream: a data stream on a file.
//
// Open a file for reading or for writing, use the stream like any other data
// stream, Close it (the destructor closes too):
//
//   cl_SerializeStream saver;                          // with its top-level objects
//   cl_FileStream file;
//   if (!file.Open("save.sav", true)) return false;     // created or truncated
//   bool const saved = saver.Save(file);
//   return file.Close() && saved;                       // false if any byte was lost
//
// The byte layout of every typed operation is listed in streams/README.md; it
// is the same as cl_MemStream's, so a file holds exactly the bytes a memory
// stream would. A file opened for writing can be read back as well (Seek, then
// read); a file opened for reading refuses every write.
//
// The path is only ever handed to the C library's fopen as a file name: it is
// not expanded, not searched for and never run, and nothing the file holds is
// taken as a command. Reads that find too few bytes fail and leave the position
// at the end, and counts stored in front of texts are checked against the size
// of the file (or, for a pipe or other file without a size, bytes are collected
// only as they arrive), so any file, however damaged, is safe to read.
//
// Writes are buffered by the C library, so a full disk (or a file-size limit,
// or a device that takes nothing) shows only when a buffer goes out, and then
// bytes that earlier writes had already accepted may be lost with it. So the
// first write that fails, wherever it comes to light (a write, Flush, Seek, a
// read after writing, Close), marks the stream as failed until it is opened
// again: every later write is refused, Flush and Close return false, and
// GetLength gives the size that the file itself reports, without the lost
// bytes (what did reach the file can still be read back). A caller that checks
// every write, or only Flush or Close at the end, learns of the loss either way.
//
// A save should never replace the previous one with half a file. OpenAtomic
// writes to a new file beside the target instead; Close forces it onto the
// device, renames it over the target and forces the directory too, so that a
// crash or power loss at any point leaves either the old save or the complete
// new one. When anything fails the temporary file is removed and the target is
// left as it was; Discard, and the destructor, give the write up the same way:
//
//   cl_FileStream file;
//   if (!file.OpenAtomic("slot1.sav")) return false;  // slot1.sav not touched yet
//   if (!saver.Save(file)) { file.Discard(); return false; }
//   return file.Close();                           // slot1.sav replaced, or as it was
//
// The target's directory must take a new file. A symbolic link at the target
// is replaced by the file, not followed; the new file gets the permissions of
// any new file (the umask), not those of the file it replaces.
//
// The temporary file is named after the target: "slot1.sav.tmp.P.N", with the
// writer's process ID P and a counter N. A writer that dies before Close (is
// killed, crashes, loses its power) leaves that file behind. While a writer
// lives it holds the file locked, and the kernel drops the lock when the
// writer ends, however it ends; so OpenAtomic first removes the files of its
// target's directory that are named exactly so for the same target, are
// regular files and are not locked. Nothing else is removed: no other name,
// no symbolic link (never followed either), and nothing that another process,
// or another stream of this one, is still writing. Where the file system has
// no such locks, nothing is removed.
//
// When Open, OpenAtomic, a write or Close fails, GetErrorText says why, with
// the system's reason and the path, and GetLastError gives the reason's errno
// value:
//
//   if (!file.Open("slot1.sav", false))
//     Log(file.GetErrorText());   // "open 'slot1.sav': No such file or directory"
//
// A directory is refused for reading, with EISDIR, although the C library of
// some systems (Linux) opens one. Loading from a stream that is not open
// reports it so, with this text.
//
// Positions are ints: Open refuses a file larger than INT_MAX bytes, and writes
// stop there (which counts as a failed write as well). Every operation on a
// closed stream fails: false, 0, or -1 for GetLength and Tell. The class is not
// registered (a file stream needs a path); it is kind of i_DataStream. Not
// copyable; one thread at a time.
#pragma once

#include "Serialize/DataStream.h"
#include "orvan_streams_export.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace orvan::kernel {

class ORVAN_STREAMS_EXPORT cl_FileStream : public i_DataStream {
 public:
  /// Closed.
  cl_FileStream();
  /// Closes the file; what Close would have reported is lost. A write in the
  /// atomic mode that was not closed is discarded, never committed.
  ~cl_FileStream() override;
  cl_FileStream(cl_FileStream const&) = delete;
  cl_FileStream& operator=(cl_FileStream const&) = delete;

  char const* NameOfClass() const override;
  char const* NameOfBaseClass() const override;

  /// Closes an open file first, dropping what its Close would report (an
  /// atomic write that is still open is discarded, see Discard). With
  /// `bWrite` the file is created or truncated to 0 bytes and can be written
  /// and read; without, an existing file is opened for reading only. The
  /// position starts at 0 and no write has failed. False (and closed) for a
  /// null path, a file that cannot be opened, a directory opened for reading,
  /// or a file of more than INT_MAX bytes; GetErrorText then says which.
  bool Open(char const* path, bool bWrite);
  /// Opens for writing (and reading back) in the atomic mode (see above): the
  /// bytes go to a new file beside `path`, which itself stays as it is until
  /// Close. Closes an open file first as Open does, then removes the abandoned
  /// temporary files of `path` (see above). False (and closed) for a null or
  /// empty path and a directory that takes no new file.
  bool OpenAtomic(char const* path);
  /// Writes out what is buffered and closes. True only when every byte written
  /// since Open reached the file and the file closed cleanly; false after any
  /// failed write, and on a closed stream. In the atomic mode true only when,
  /// besides, the file was forced onto the device, renamed over the target and
  /// the directory forced as well; when a step before the rename fails, the
  /// temporary file is removed and the target is as it was. GetErrorText says
  /// why it returned false, unless the stream was not open.
  bool Close();
  /// Closes without keeping what was written in the atomic mode: the temporary
  /// file is removed and the target is as it was. Otherwise the same as Close,
  /// without its result.
  void Discard();
  bool IsOpen() const override { return m_pFile != nullptr; }
  /// The errno value of the first failure since Open or OpenAtomic began (its
  /// own failure included): of the open, a write (EFBIG past INT_MAX bytes),
  /// a flush, or Close's sync, close or rename. 0 when nothing failed. Close
  /// keeps it, so that a false Close can be explained.
  int GetLastError() const { return m_Error; }
  /// That failure as a line of text: what was done, the path in single quotes
  /// (in the atomic mode the temporary file's, but the target's for the
  /// rename), and the system's reason, as in "open 'a.sav': Permission
  /// denied" or "write 'a.sav': No space left on device". "" when nothing
  /// failed. Valid until the next Open or OpenAtomic.
  char const* GetErrorText() const override { return m_ErrorText.c_str(); }

  bool WriteUnicodeString(cl_UnicodeString const& text) override;
  bool WriteString(cl_String const& text) override;
  bool WriteCString(char const* text) override;
  bool WriteBool(bool value) override;
  bool WriteDouble(double value) override;
  bool WriteFloat(float value) override;
  bool WriteInt(int value) override;
  bool WriteShort(short value) override;
  bool WriteInt64(std::int64_t value) override;
  bool WriteChar(char value) override;

  bool ReadUnicodeString(cl_UnicodeString& text) override;
  bool ReadString(cl_String& text) override;
  /// At most kCStringCapacity bytes reach `text`, terminator included.
  bool ReadCString(char* text) override;
  bool ReadBool(bool& value) override;
  bool ReadDouble(double& value) override;
  bool ReadFloat(float& value) override;
  bool ReadInt(int& value) override;
  bool ReadShort(short& value) override;
  bool ReadInt64(std::int64_t& value) override;
  bool ReadChar(char& value) override;

  /// Copies up to `count` bytes from the position on and returns how many; 0 at
  /// the end, when closed, for a count of 0 or less and a null `buffer`
  /// (reported).
  int ReadBuffer(unsigned char* buffer, int count) override;
  /// Returns the number of bytes written, `count` when all were taken. When the
  /// file refuses bytes (a full disk) the stream fails (see above) and the
  /// result is how many of these bytes the file holds by its own size
  /// afterwards, always fewer than `count`. 0 once the stream has failed, when
  /// closed, opened for reading, for a count of 0 or less, a null `buffer`
  /// (reported), or past INT_MAX bytes.
  int WriteBuffer(unsigned char* buffer, int count) override;
  /// The bytes the file holds, writes not yet flushed included; after a failed
  /// write the size the file reports, or where it cannot tell (a pipe), its
  /// size when the last flush succeeded. -1 when closed or when a file opened
  /// for reading has no size (a pipe).
  int GetLength() override;
  /// Hands buffered writes to the operating system; false when closed, when
  /// that fails, and once any earlier write has failed.
  bool Flush() override;
  /// -1 when closed. A failed write moves a position beyond what the file
  /// holds back to its end.
  int Tell() override;
  /// Any position from 0 to GetLength() is taken. A position past the end moves
  /// to the end and returns false; a negative one, a closed stream and a file
  /// that cannot seek return false and leave the position as it was. Buffered
  /// writes go out first; when that fails, the stream fails (see above) and the
  /// seek goes on within what the file holds.
  bool Seek(int position) override;
  /// True when closed, and once the position is at the end of a file with a
  /// size; for a file without one, once a read has found its end.
  bool IsEndOfStream() override;
  /// No effect: Open decides whether the file can be written.
  void SetMode(bool bRead) override;

 private:
  enum class en_LastAccess : std::uint8_t { None, Read, Write };

  /// The C library requires a seek between writing and reading on one file.
  void SwitchTo(en_LastAccess access);
  /// Hands what the C library buffers for the file to the operating system,
  /// if the last access was a write. False when the stream has failed, by this
  /// flush or before.
  bool FlushWrites();
  /// Marks the stream as failed and takes its length and position from the
  /// file, since the bytes that were lost are unknown.
  void FailWrites();
  /// Sets up the bookkeeping of a file just opened.
  void Adopt(std::FILE* file, bool bWrite, int length);
  /// Close, with the atomic mode's commit when `commit` is set.
  bool Finish(bool commit);
  void ClearError();
  /// Keeps `error` (an errno value; 0 stands for EIO) and its text, unless a
  /// failure is kept already. `path` may be null.
  void RecordError(int error, char const* operation, char const* path);

  std::FILE* m_pFile;
  bool m_bWrite;
  /// Set by the first write that did not reach the file; only Open and Close
  /// clear it.
  bool m_bWriteFailed;
  int m_Position;
  /// -1 for a file opened for reading that has no size.
  int m_Length;
  /// m_Length when the C library last held no unwritten byte: what the file is
  /// known to hold when it cannot tell its size after a failure.
  int m_FlushedLength;
  en_LastAccess m_LastAccess;
  /// Atomic mode: the file to replace on Close, and the temporary file that is
  /// written. Both empty otherwise.
  std::string m_TargetPath;
  std::string m_TempPath;
  /// Atomic mode: keeps the temporary file locked from its creation until it
  /// is renamed or removed, after the FILE is closed (see AtomicReplace_p.h).
  /// -1 otherwise.
  int m_TempHold;
  /// The file that is open, for error texts.
  std::string m_Path;
  int m_Error;
  std::string m_ErrorText;
};

}  // namespace orvan::kernel
