/*
 * Converts a Recomposer song to a Standard MIDI File through a library loaded at run time, and
 * swaps the caller's stream for the result. A song must pass two tests first, on its extension and
 * then on its opening bytes, and the stream is rewound after the second so that the next reader
 * starts at the beginning. The song is then read whole into memory, which serves both as the
 * library's input and, if the conversion fails, as the replacement stream. A return of 0 therefore
 * does not mean that a conversion took place.
 */
#include "midi/RecomposerConverter.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/Memory.h"
#include "common/Message.h"
#include "midi/SongInfo.h"
#include "platform/SharedLibrary.h"

namespace melvanor::midi {

using common::MessageKind;
using common::MessageLevel;

namespace {

constexpr int32_t kFileTypeMcp = 201;
constexpr int64_t kReadChunk = 10240;

// The kind named by the file name's extension (the text from its last '.').
int32_t kind_by_extension(const char* file_name) {
  const char* dot = std::strrchr(file_name, '.');
  if (dot == nullptr) return kFileTypeUnknown;
  struct Extension {
    const char* text;
    int32_t kind;
  };
  static constexpr Extension kExtensions[] = {
      {".RCP", kFileTypeRcp}, {".R36", kFileTypeR36}, {".G18", kFileTypeG18},
      {".G36", kFileTypeG36}, {".MCP", kFileTypeMcp},
  };
  for (const Extension& e : kExtensions) {
    // Four characters are compared, without the terminator, so a longer extension that starts
    // alike also matches: ".rcpx" counts as ".RCP".
    if (strncasecmp(dot, e.text, 4) == 0) return e.kind;
  }
  return kFileTypeUnknown;
}

// The kind of the first bytes; the generation decides, the extension tells the
// 36-track kinds from the 18-track ones.
int32_t kind_by_content(const uint8_t* head, int64_t n, int32_t by_name) {
  // The length tests also cover a failed read: a negative n passes none of them and the kind stays
  // unknown.
  if (n >= 28 && std::memcmp(head, "RCM-PC98V2.0(C)COME ON MUSIC", 28) == 0) {
    // A name of the other generation does not override the signature: this one under ".g36" gives
    // RCP.
    return by_name == kFileTypeR36 ? kFileTypeR36 : kFileTypeRcp;
  }
  if (n >= 31 && std::memcmp(head, "COME ON MUSIC RECOMPOSER RCP3.0", 31) == 0) {
    return by_name == kFileTypeG18 ? kFileTypeG18 : kFileTypeG36;
  }
  if (n >= 2 && head[0] == 'M' && head[1] == '1') return kFileTypeMcp;
  return kFileTypeUnknown;
}

enum class ReadResult { Whole, Failed, TooLarge };

// The whole stream in memory, read in chunks of 10240 bytes; no copy beyond the
// allocation limit is made.
ReadResult read_whole(io::URL& stream, std::vector<unsigned char>& data) {
  data.clear();
  unsigned char chunk[kReadChunk];
  for (;;) {
    const int64_t got = io::read_url(stream, chunk, kReadChunk);
    if (got < 0) return ReadResult::Failed;
    if (got == 0) return ReadResult::Whole;
    // Tested before the insert, so the collected size stays below the limit.
    if (data.size() + static_cast<size_t>(got) >= common::kGuardedAllocLimit) return ReadResult::TooLarge;
    data.insert(data.end(), chunk, chunk + got);
  }
}

// A memory stream that owns a guarded copy of the bytes.
io::UrlPtr memory_stream_over(const unsigned char* bytes, size_t n, size_t room) {
  auto* block = static_cast<unsigned char*>(common::guarded_alloc(room));
  if (n > 0) std::memcpy(block, bytes, n);
  return io::open_memory_url(block, static_cast<int64_t>(n), true);
}

// The converted file in a new memory stream, or none when the library fails.
io::UrlPtr convert(const platform::SharedLibrary& library, const std::vector<unsigned char>& song, int mode) {
  const auto convert_buffer =
      reinterpret_cast<RcpcvConvertFileFromBuffer>(library.symbol("rcpcvConvertFileFromBuffer"));
  const auto delete_object = reinterpret_cast<RcpcvDeleteObject>(library.symbol("rcpcvDeleteObject"));
  const auto get_smf = reinterpret_cast<RcpcvGetSmf>(library.symbol("rcpcvGetSMF"));
  const auto get_length = reinterpret_cast<RcpcvGetSmfLength>(library.symbol("rcpcvGetSMFLength"));
  // All four exports are needed before the first call; otherwise a handle could be made that
  // cannot be read or released.
  if (convert_buffer == nullptr || delete_object == nullptr || get_smf == nullptr || get_length == nullptr) {
    return nullptr;
  }
  void* handle = convert_buffer(song.data(), static_cast<long>(song.size()), mode, 0, 0, 0, 0);
  if (handle == nullptr) return nullptr;
  io::UrlPtr converted;
  const long length = get_length(handle);
  // The copy gets 10 bytes to spare; it must stay within the allocation limit.
  if (length > 0 && static_cast<unsigned long>(length) <= common::kGuardedAllocLimit - 10) {
    if (const unsigned char* smf = get_smf(handle); smf != nullptr) {
      converted = memory_stream_over(smf, static_cast<size_t>(length), static_cast<size_t>(length) + 10);
    }
  }
  // Released only after the copy, since the bytes are reached through the handle.
  delete_object(handle);
  return converted;
}

}  // namespace

int32_t try_converter(io::UrlPtr& stream, const char* file_name) {
  return try_converter(stream, file_name, kConverterLibrary);
}

int32_t try_converter(io::UrlPtr& stream, const char* file_name, const char* library_name) {
  if (!stream || file_name == nullptr) return 0;
  const platform::SharedLibrary library(library_name);
  if (!library.loaded()) return 0;
  const int32_t by_name = kind_by_extension(file_name);
  if (by_name < kFileTypeRcp || by_name > kFileTypeG36) return 0;

  // The signature test consumes bytes that must be given back, so the stream has to be able to
  // rewind.
  if (!io::url_can_seek(*stream)) stream = io::open_cache_url(std::move(stream));
  uint8_t head[100];
  const int64_t got = io::read_url_full(*stream, head, sizeof head);
  const int32_t kind = kind_by_content(head, got, by_name);
  io::rewind_url(*stream);
  if (kind < kFileTypeRcp || kind > kFileTypeG36) {
    io::stop_url_caching(*stream);
    return 0;
  }

  common::message(MessageKind::Info, MessageLevel::Normal,
                  "Converting RCP, R36, G18 or G36 to a Standard MIDI File with %s", library_name);
  std::vector<unsigned char> song;
  const ReadResult read = read_whole(*stream, song);
  if (read == ReadResult::Whole) {
    // The mode follows the generation: 2 for the older kinds, 3 for the newer ones.
    const int mode = kind == kFileTypeRcp || kind == kFileTypeR36 ? 2 : 3;
    if (io::UrlPtr converted = convert(library, song, mode)) {
      io::close_url(stream);
      stream = std::move(converted);
      common::message(MessageKind::Info, MessageLevel::Normal, "Convert Completed.");
      // The new stream holds plain MIDI data, so the original kind is recorded here.
      find_or_create_song_info(file_name)->fileType = kind;
      return 0;
    }
  }

  // The song is read by the program's own reader, from memory.
  switch (read) {
    case ReadResult::Whole:
      // Reached only when the conversion failed. The old stream has been read to its end, so the
      // copy takes its place; the room is at least 1 byte even for an empty song.
      io::close_url(stream);
      stream = memory_stream_over(song.data(), song.size(), std::max<size_t>(song.size(), 1));
      common::message(MessageKind::Info, MessageLevel::Normal, "Convert Failed.");
      return 0;
    case ReadResult::TooLarge:
      common::message(MessageKind::Info, MessageLevel::Normal, "Convert Failed and Memory Allocate Error.");
      return -1;
    case ReadResult::Failed:
      // The data in memory is incomplete here, so the original stream is kept and rewound.
      io::rewind_url(*stream);
      common::message(MessageKind::Info, MessageLevel::Normal, "Convert Failed.");
      return 0;
  }
  return 0;
}

}  // namespace melvanor::midi
