#pragma once
// The dumb interface ('d'): a line-oriented interface that writes messages, the song
// being played, the playing time and lyrics to the console and never reads keys.
// Everything it writes from outside (file names, song texts, lyrics) has its control
// characters masked first (carriage returns and line feeds too), so a song can neither
// send escape sequences to the terminal nor overwrite or forge a line.
#include <cstdio>
#include <string>

#include "common/InterfaceMode.h"

namespace melvanor::ui {

constexpr char kDumbInterfaceId = 'd';

class DumbInterface final : public common::InterfaceMode {
 public:
  // The streams stand for standard output and standard error (tests pass their own).
  explicit DumbInterface(FILE* standard_output = stdout, FILE* standard_error = stderr);

  // With stdout_used the output goes to standard error: the audio occupies standard
  // output. Never fails.
  int32_t open(int32_t stdin_used, int32_t stdout_used) override;
  int32_t close() override;
  void play_list(int32_t count, char** names) override;
  // The dumb interface takes no keyboard input: always CmdNone.
  int32_t read(int32_t& value) override;
  int32_t vmessage(common::MessageKind kind, common::MessageLevel level, const char* format,
                   va_list args) override __attribute__((format(printf, 4, 0)));
  bool has_event() const override { return true; }
  void event(const common::InterfaceEvent& event) override;

  FILE* output_stream() const { return out_; }

 private:
  int32_t say(common::MessageKind kind, common::MessageLevel level, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  // Writes text that is masked already (a lyric); the line stays open unless it ends.
  void write_text(const std::string& text, bool flush);
  // Whether the last line written is left open, also told to the signal handling.
  void set_line_open(bool open);

  FILE* standard_output_;
  FILE* standard_error_;
  FILE* out_;
  int32_t last_second_ = -1;
  bool line_open_ = false;  // a running time or a lyric waits for its line break
};

DumbInterface& dumb_interface();

// How the dumb interface shows one text-table entry (its first byte is the ME_ code of
// the text event, the text follows): the bytes to write and whether to flush after.
struct LyricOutput {
  std::string text;
  bool flush = false;
};
LyricOutput format_lyric(const char* entry);

}  // namespace melvanor::ui
