// cl_PrintableBuffer: a stream buffer that passes text on to another one with
// every byte that a terminal would not show as text written as \xNN.
//
// The names and messages the inspector writes come from the file it reads:
// a hostile save could otherwise put terminal control sequences (ESC ...) or
// bytes that are no UTF-8 onto the user's terminal. Valid UTF-8 is kept, and
// so are tab, line feed and carriage return (the progress line redraws
// itself with it); every other C0 control, DEL, the C1 controls (U+0080 to
// U+009F) and every byte that is not part of valid UTF-8 are escaped. Text
// that is already printable, such as the JSON dump, passes unchanged.
//
//   cl_PrintableBuffer buffer(std::cout.rdbuf());
//   std::ostream out(&buffer);
//   out << name;  // "cl_\x1b[2J" for a name with an escape sequence
#pragma once

#include <streambuf>

namespace orvan::save {

class cl_PrintableBuffer : public std::streambuf {
 public:
  explicit cl_PrintableBuffer(std::streambuf* target) : m_pTarget(target) {}
  /// Escapes a sequence left incomplete at the end.
  ~cl_PrintableBuffer() override;
  cl_PrintableBuffer(cl_PrintableBuffer const&) = delete;
  cl_PrintableBuffer& operator=(cl_PrintableBuffer const&) = delete;

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(char const* text, std::streamsize count) override;
  /// Passes on the sync; a UTF-8 sequence still incomplete waits for its rest.
  int sync() override;

 private:
  /// False when the target took less than it was given.
  bool Take(unsigned char byte);
  bool Put(char const* text, std::streamsize count);
  bool Escape(unsigned char byte);
  bool EscapePending();

  std::streambuf* m_pTarget;
  unsigned char m_Pending[4] = {};
  int m_Have = 0;  ///< bytes of the sequence in m_Pending
  int m_Need = 0;  ///< its length, from its first byte; 0 outside a sequence
};

}  // namespace orvan::save
