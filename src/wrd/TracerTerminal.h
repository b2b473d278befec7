#pragma once
// Where the TTY and console tracers write: standard output, or the terminal itself
// (/dev/tty) while the audio goes to standard output. Tests hand in a stream of their
// own to see what is written.
#include <cstdint>
#include <cstdio>

namespace melvanor::wrd {

class TracerTerminal {
 public:
  TracerTerminal() = default;
  TracerTerminal(const TracerTerminal&) = delete;
  TracerTerminal& operator=(const TracerTerminal&) = delete;
  ~TracerTerminal() { close(); }

  // False when the terminal cannot be opened.
  bool open();
  void close();
  // None while closed.
  std::FILE* stream() const { return stream_; }
  // The terminal's columns and rows, 80 x 25 when it cannot tell.
  void size(int32_t& columns, int32_t& rows) const;

  // Writes go to this stream from the next open on (none: the normal choice again).
  void use_stream(std::FILE* stream) { given_ = stream; }

 private:
  std::FILE* stream_ = nullptr;
  std::FILE* given_ = nullptr;
  bool owned_ = false;
};

}  // namespace melvanor::wrd
