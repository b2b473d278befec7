/*
 * Finds a song's title without playing it, opens songs for reading and saves them to disk. The
 * title scan looks at the song's first bytes to choose a layout, stores what it finds in the
 * song's SongInfo, and leaves display_title to pick the text to show. For some archive kinds the
 * scan also leaves a deflated copy there, which open_song later inflates instead of going back to
 * the archive. Saving goes through open_song too, so it writes the bytes that function delivers,
 * which may be unpacked or converted.
 */
#include "midi/SongFile.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/Memory.h"
#include "common/Message.h"
#include "common/Settings.h"
#include "io/Archive.h"
#include "io/ByteReader.h"
#include "io/Url.h"
#include "midi/EventList.h"
#include "midi/ModuleReader.h"
#include "midi/RecomposerConverter.h"
#include "midi/SmfReader.h"
#include "text/JapaneseText.h"

namespace melvanor::midi {

using common::MessageKind;
using common::MessageLevel;

namespace {

bool has_prefix_nocase(const char* text, const char* prefix) {
  return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// Songs inside LHA archives, directory archives and mail files are decoded (or
// looked up) afresh each time they are opened; a compressed copy in the SongInfo
// spares that. The archive kind follows from the name before '#'.
bool lies_in_memory_read_archive(const char* name) {
  const io::ArchiveKind kind = io::archive_kind(name);
  return kind == io::kArchiveLha || kind == io::kArchiveDirectory || kind == io::kArchiveMime;
}

// Raw Deflate (level 6) of the whole stream from its start, read in blocks of 512
// bytes. False when the copy would pass the allocation limit or a read fails.
bool compress_stream(io::URL& url, std::vector<unsigned char>& out) {
  z_stream z{};
  // The negative window size makes zlib write raw Deflate with no header or checksum, so whatever
  // reads the copy must expect that form, as the inflating stream in open_song does.
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  out.clear();
  unsigned char input[512];
  unsigned char chunk[4096];
  bool ok = true;
  bool at_end = false;
  while (ok && !at_end) {
    int64_t n = io::read_url(url, input, sizeof input);
    if (n < 0) {
      ok = false;
      break;
    }
    // The empty read at the end still runs the loop below once more, with Z_FINISH, so that
    // deflate writes out what it has been holding back.
    at_end = n == 0;
    z.next_in = input;
    z.avail_in = static_cast<uInt>(n);
    // A completely filled chunk may mean that deflate has more output waiting, so it is called
    // again; a partly filled one shows that this input block is used up.
    do {
      z.next_out = chunk;
      z.avail_out = sizeof chunk;
      int rc = deflate(&z, at_end ? Z_FINISH : Z_NO_FLUSH);
      if (rc == Z_STREAM_ERROR) {
        ok = false;
        break;
      }
      out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
      if (out.size() > common::kGuardedAllocLimit) ok = false;
    } while (ok && z.avail_out == 0);
  }
  deflateEnd(&z);
  return ok;
}

// Keeps the deflated copy only when compression succeeded; otherwise the SongInfo stays as it was.
// The stream must be able to rewind, because the title scan has already read ahead in it.
void store_compressed_copy(SongInfo& info, io::URL& url) {
  io::rewind_url(url);
  io::stop_url_caching(url);
  std::vector<unsigned char> copy;
  if (!compress_stream(url, copy) || copy.empty()) return;
  auto* data = static_cast<unsigned char*>(common::guarded_alloc(copy.size()));
  std::memcpy(data, copy.data(), copy.size());
  // The old copy is released only once the new one is complete. The pointer, length and flag
  // belong together: open_song inflates the data only when hasCachedData is set.
  common::guarded_free(info.cachedData);
  info.cachedData = data;
  info.cachedLength = static_cast<int32_t>(copy.size());
  info.hasCachedData = 1;
}

// Takes the text by value because normalise_text works in place; the caller's string stays
// unchanged and the SongInfo gets its own guarded allocation.
char* normalised_copy(std::string text) {
  normalise_text(text.data());
  return common::guarded_strdup(text.c_str());
}

// Builds a title from several texts with a space between them: "My Song" and then "Some Singer"
// give "My Song Some Singer". An addition that would take the result past kMaxTextBytes is dropped
// and the earlier title stays.
void append_joined(char*& target, const char* addition) {
  if (*addition == '\0') return;
  std::string joined = target ? std::string(target) + " " + addition : std::string(addition);
  mask_control_bytes(joined.data());
  if (joined.size() > static_cast<size_t>(kMaxTextBytes)) return;
  common::guarded_free(target);
  target = common::guarded_strdup(joined.c_str());
}

// A quantity of at most four bytes; -1 at the end or when it is longer.
int64_t scan_vlq(SmfInput& in) {
  int64_t value = 0;
  for (int32_t i = 0; i < 4; ++i) {
    int32_t c = in.read_byte();
    if (c < 0) return -1;
    // Each byte adds seven low bits, and a clear top bit ends the quantity: 0x81 0x48 gives (1 <<
    // 7) | 0x48 = 200. Four bytes hold at most 0x0FFFFFFF.
    value = (value << 7) | (c & 0x7F);
    if ((c & 0x80) == 0) return value;
  }
  return -1;
}

// The number of data bytes after a status byte. Channel messages are told apart by the high four
// bits; of the system messages only 0xF2 and 0xF3 carry data here.
int32_t data_bytes(int32_t status) {
  switch (status & 0xF0) {
    case 0x80:
    case 0x90:
    case 0xA0:
    case 0xB0:
    case 0xE0: return 2;
    case 0xC0:
    case 0xD0: return 1;
    default: return status == 0xF2 ? 2 : status == 0xF3 ? 1 : 0;
  }
}

// Scans the first tracks for the title texts, the manufacturer byte and a karaoke
// title. Any read failure simply ends the scan.
void scan_tracks(SmfInput& in, SongInfo& info, int32_t tracks) {
  // Karaoke detection needs three tracks: "@KMIDI" in track 1 sets karaoke to 1, reaching track 2
  // raises it to 2, and only then are "@T" texts gathered. With fewer tracks only track 0 is
  // scanned.
  bool detect = tracks >= 3;
  const int32_t scanned = detect ? 3 : 1;
  int32_t karaoke = 0;
  for (int32_t t = 0; t < scanned; ++t) {
    if (t == 2 && karaoke == 1) karaoke = 2;
    uint8_t header[8];
    // The track length in the header is not used: a track lasts until its End of Track event, and
    // the next header must follow directly.
    if (!in.read(header, 8) || std::memcmp(header, "MTrk", 4) != 0) return;
    int32_t running = 0;
    for (;;) {
      if (scan_vlq(in) < 0) return;
      int32_t c = in.read_byte();
      if (c < 0) return;
      if (c == 0xF0 || c == 0xF7) {
        int64_t n = scan_vlq(in);
        if (n < 0) return;
        if (c == 0xF0 && n >= 1) {
          int32_t id = in.read_byte();
          if (id < 0) return;
          // The first byte of the message is kept until a more telling one comes: 0 and values
          // from 0x7E up may be replaced, others stay. After 0x7E and then 0x43 the result is
          // 0x43, and a later 0x41 changes nothing.
          if (info.moduleId == 0 || info.moduleId >= 0x7E) info.moduleId = static_cast<uint8_t>(id);
          --n;
        }
        if (in.skip(n) < n) return;
        continue;
      }
      if (c == 0xFF) {
        int32_t type = in.read_byte();
        // A failed read of the type becomes a negative length, so one test covers both failures.
        int64_t n = type < 0 ? -1 : scan_vlq(in);
        if (n < 0) return;
        // Leaves the event loop, not the scan; the outer loop goes on with the next track.
        if (type == 0x2F) break;
        if ((type == 1 || type == 3) && n > 0 && (t == 0 || detect)) {
          // Limits the allocation whatever length the file claims: of 10000 bytes, 8191 are read
          // and the other 1809 skipped below, so the next event is still found.
          std::string raw(static_cast<size_t>(std::min<int64_t>(n, kMaxTextBytes)), '\0');
          if (!in.read(raw.data(), static_cast<int64_t>(raw.size()))) return;
          const int64_t rest = n - static_cast<int64_t>(raw.size());
          if (rest > 0 && in.skip(rest) < rest) return;
          // Cuts the text at its first zero byte. It may now be empty, which the comparisons and
          // raw[0] below can handle.
          raw.resize(std::strlen(raw.c_str()));
          const std::string shown = text::display_text(raw);
          // Only the first track name in track 0 becomes the title, while firstText takes the
          // first text or name from whichever scanned track has it.
          if (t == 0 && type == 3 && info.title == nullptr) info.title = normalised_copy(shown);
          if (info.firstText == nullptr) info.firstText = normalised_copy(shown);
          // Without karaoke detection there is nothing more to look for once track 0 has given its
          // name.
          if (t == 0 && type == 3 && !detect) return;
          if (detect) {
            if (t == 1 && raw.compare(0, 6, "@KMIDI") == 0) karaoke = 1;
            if (karaoke == 2 && type == 1) {
              if (raw.compare(0, 2, "@T") == 0) append_joined(info.karaokeTitle, raw.c_str() + 2);
              // In track 2 a text starting with a backslash marks the start of the lyrics, so no
              // further title lines are expected.
              if (raw[0] == '\\') return;
            }
          }
          continue;
        }
        if (in.skip(n) < n) return;
        continue;
      }
      // A channel or system message: no karaoke file, and past track 0 no more titles.
      detect = false;
      // The number of tracks to scan was fixed at the start, so after a note in track 0 the later
      // tracks are still walked, but their texts are skipped and their first such message ends the
      // scan.
      if (t != 0) return;
      int32_t skip = 0;
      if (c & 0x80) {
        skip = data_bytes(c);
        // System messages leave the running status alone, so it only ever holds a channel status.
        if (c < 0xF0) running = c;
      } else if (running != 0) {
        skip = data_bytes(running) - 1;  // running status: c was the first data byte
      }
      if (skip > 0 && in.skip(skip) < skip) return;
    }
  }
}

// The stream layer's error comes first, then errno, then the fallback; errno means something here
// only if the caller cleared it before the failing call.
const char* error_text_or(const char* fallback) {
  if (io::url_error != io::URLERR_NONE) return io::url_error_text(io::url_error);
  if (errno != 0) return std::strerror(errno);
  return fallback;
}

// The paths by which the song may name a file of the file system.
std::vector<std::string> song_paths(const char* song_name) {
  std::vector<std::string> paths;
  for (std::string p : {std::string(song_name), std::string(io::current_file_name)}) {
    if (p.empty()) continue;
    if (has_prefix_nocase(p.c_str(), "file:")) p.erase(0, 5);
    paths.push_back(p);
    // For a song inside an archive the file on disk is the part before '#': "file:a.lzh#b.mid"
    // yields "a.lzh#b.mid" and "a.lzh".
    if (size_t hash = p.find('#'); hash != std::string::npos) paths.push_back(p.substr(0, hash));
  }
  return paths;
}

// Compares device and inode rather than names, so links and different spellings of a path are
// recognised. An output that cannot be examined, such as one not yet created, counts as different.
bool is_same_file(const std::vector<std::string>& paths, const char* output_name) {
  struct stat out {};
  if (stat(output_name, &out) != 0) return false;
  for (const std::string& p : paths) {
    struct stat in {};
    if (stat(p.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) return true;
  }
  return false;
}

}  // namespace

io::OpenFilePtr open_song(const char* name, int32_t decompress, int32_t noise) {
  if (name == nullptr) return nullptr;
  io::OpenFilePtr file;
  if (SongInfo* info = find_song_info(name); info != nullptr && info->cachedData != nullptr) {
    io::UrlPtr stream = io::open_memory_url(info->cachedData, info->cachedLength, false);
    if (!stream) return nullptr;
    // Cached data without this flag is taken as the plain song bytes.
    if (info->hasCachedData) {
      stream = io::open_inflate_url(std::move(stream), -1);
      if (!stream) return nullptr;
    }
    file = std::make_unique<io::OpenFile>();
    file->stream = std::move(stream);
  } else {
    file = io::search_and_open(name, decompress, noise);
  }
  // With the converter option a Recomposer file may come back as a Standard MIDI File.
  if (file && common::settings().use_converter_library && try_converter(file->stream, name) != 0) {
    io::file_close(file);
    return nullptr;
  }
  return file;
}

const char* display_title(const SongInfo& info) {
  if (info.format != 0 && info.format != 1) return nullptr;
  // The first text that is set wins, even when it is blank: a title of spaces gives nullptr and
  // does not fall back to firstText.
  const char* text = info.title ? info.title : info.karaokeTitle ? info.karaokeTitle : info.firstText;
  if (text == nullptr) return nullptr;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p != ' ' && *p != '\t') return text;
  }
  return nullptr;
}

const char* scan_song_title(const char* name) {
  if (name == nullptr) {
    SongInfo* current = current_song_info();
    if (current == nullptr) return nullptr;
    name = current->fileName;
  }
  SongInfo* info = find_song_info(name);
  // An earlier scan is reused when it left a title, a first text or a negative format, so the song
  // is not opened again.
  if (info != nullptr && (info->title != nullptr || info->firstText != nullptr || info->format < 0)) {
    return display_title(*info);
  }
  if (info == nullptr) info = find_or_create_song_info(name);

  io::OpenFilePtr file = io::search_and_open(info->fileName, 1, 0);
  if (!file) return nullptr;
  const bool keep_copy = info->cachedData == nullptr && lies_in_memory_read_archive(info->fileName);
  // The scan consumes the stream and the copy is made afterwards from its start, so a stream that
  // cannot seek is wrapped in a caching one first.
  if (keep_copy && !io::url_can_seek(*file->stream)) {
    file->stream = io::open_cache_url(std::move(file->stream));
    if (!file->stream) {
      io::file_close(file);
      return nullptr;
    }
  }

  if (module_type(info->fileName) == kFileTypeFourChannelModule) {
    // A module's title is its first 20 bytes.
    char title[21] = {};
    if (io::read_url_full(*file->stream, title, 20) > 0 && info->title == nullptr) {
      info->title = common::guarded_strdup(text::display_text(title).c_str());
    }
    info->format = 0;
  } else {
    SmfInput in(*file->stream);
    char magic[4];
    bool ok = in.read(magic, 4);
    // A leading zero byte means that a 128-byte header comes before the song: four bytes are
    // already read, 124 are skipped, and the magic is read again.
    if (ok && magic[0] == 0) ok = in.skip(124) == 124 && in.read(magic, 4);
    if (ok) {
      if (std::memcmp(magic, "RCM-", 4) == 0 || std::memcmp(magic, "COME", 4) == 0) {
        char title[65] = {};
        // The title is the 64 bytes at offset 32 (4 read, 28 skipped). The extra array element
        // keeps it terminated, and the padding spaces at its end are removed.
        if (in.skip(28) == 28 && in.read(title, 64) && info->title == nullptr) {
          size_t n = std::strlen(title);
          while (n > 0 && title[n - 1] == ' ') title[--n] = '\0';
          info->title = common::guarded_strdup(text::display_text(title).c_str());
        }
        info->format = 1;
      } else if (magic[0] == 'M' && magic[1] == '1') {
        info->format = 1;
      } else if (std::memcmp(magic, "MThd", 4) == 0) {
        uint8_t bytes[8];
        if (in.read(bytes, 8)) {
          io::ByteReader header(bytes, sizeof bytes);
          const uint32_t length = header.u32be();
          const int16_t format = header.i16be();
          const int32_t tracks = header.u16be();
          // The stored -1 makes later calls return at once without opening the file.
          if (format < 0 || format > 2) {
            info->format = -1;
            io::file_close(file);
            return nullptr;
          }
          info->format = format;
          info->trackCount = tracks;
          // The length counts the format and track fields already read: for the usual 6, two bytes
          // remain to be skipped, which brings the stream to the first track.
          const int64_t rest = length > 4 ? static_cast<int64_t>(length) - 4 : 0;
          if (in.skip(rest) == rest) {
            int64_t position = in.position();
            // -1 stands for an offset that is unknown or does not fit into 32 bits.
            info->firstTrackOffset = position < 0 || position > INT32_MAX ? -1 : static_cast<int32_t>(position);
            if (format <= 1) scan_tracks(in, *info, tracks);
          }
        }
      } else {
        io::file_close(file);
        return nullptr;
      }
    }
  }

  // Must come before the file is closed, since the copy is read from the same stream.
  if (keep_copy) store_compressed_copy(*info, *file->stream);
  io::file_close(file);
  // An empty first text marks the song as scanned, so that a song without texts is not opened
  // again on the next call.
  if (info->firstText == nullptr) info->firstText = common::guarded_strdup("");
  return display_title(*info);
}

// Returns 0 on success, and also when no name is given and there is no current song; -1 on a
// failure, which is reported.
int32_t save_song_as(const char* song_name, const char* output_name) {
  if (song_name == nullptr) {
    SongInfo* current = current_song_info();
    if (current == nullptr) return 0;
    song_name = current->fileName;
  }
  if (output_name == nullptr) output_name = "";
  common::message(MessageKind::Info, MessageLevel::Normal, "Save as %s...", output_name);

  // Clears any older error, which error_text_or would otherwise give as the reason for a failed
  // open.
  errno = 0;
  io::OpenFilePtr song = open_song(song_name, 1, 0);
  if (!song) {
    common::message(MessageKind::Error, MessageLevel::Normal, "%s: %s", output_name,
                      error_text_or("Can't save file"));
    return -1;
  }
  // Writing onto the song itself would truncate it before it is read.
  if (is_same_file(song_paths(song_name), output_name)) {
    common::message(MessageKind::Error, MessageLevel::Normal, "%s: %s", output_name, "Can't save file");
    io::file_close(song);
    return -1;
  }
  std::FILE* out = std::fopen(output_name, "wb");
  if (out == nullptr) {
    common::message(MessageKind::Error, MessageLevel::Normal, "%s: %s", output_name, std::strerror(errno));
    io::file_close(song);
    return -1;
  }

  const char* failure = nullptr;
  char block[512];
  for (;;) {
    int64_t n = io::read_url(*song->stream, block, sizeof block);
    if (n < 0) {
      failure = io::url_error_text(io::url_error);
      break;
    }
    if (n == 0) break;
    if (std::fwrite(block, 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) {
      failure = std::strerror(errno);
      break;
    }
  }
  io::file_close(song);
  bool ok = failure == nullptr;
  // The text is copied before fclose because a later strerror call may reuse the same buffer.
  std::string failure_text = failure ? failure : "";
  // Buffered data may reach the disk only here, so a full disk can first show up as a failed
  // close. An earlier failure keeps its own text.
  if (std::fclose(out) != 0 && ok) {
    ok = false;
    failure_text = std::strerror(errno);
  }
  if (!ok) {
    common::message(MessageKind::Error, MessageLevel::Normal, "%s: %s", output_name, failure_text.c_str());
    return -1;
  }
  common::message(MessageKind::Info, MessageLevel::Normal, "Save as %s...Done", output_name);
  return 0;
}

}  // namespace melvanor::midi
