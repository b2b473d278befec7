#pragma once
// The converter path: with the converter option (-wr), Recomposer files are handed to
// the outside library "librcpcv.so", whose Standard MIDI File is then read in their
// place. Without the library nothing changes.
#include <cstdint>

#include "io/Url.h"

namespace melvanor::midi {

// Looked up by this bare name along the system's library paths only.
constexpr const char* kConverterLibrary = "librcpcv.so";

// The library's exports, with C linkage. ConvertFileFromBuffer gets the song's bytes
// and the mode (2 for RCP and R36, 3 for G18 and G36) and the four further arguments
// 0; it returns a handle, none on failure. GetSMFLength and GetSMF give the converted
// file's length and bytes, DeleteObject releases the handle.
extern "C" {
using RcpcvConvertFileFromBuffer = void* (*)(const unsigned char* data, long length, int mode, int, int, int,
                                             int);
using RcpcvGetSmfLength = long (*)(void* handle);
using RcpcvGetSmf = const unsigned char* (*)(void* handle);
using RcpcvDeleteObject = void (*)(void* handle);
}

// Used by open_song. 0 to go on with the stream, which is replaced by the converted
// file (or, after a failed conversion, by a copy of the song in memory); -1 to give
// the song up (the stream stays for the caller to close).
int32_t try_converter(io::UrlPtr& stream, const char* file_name);
// The same with the library given by name or path (tests use a library they built).
int32_t try_converter(io::UrlPtr& stream, const char* file_name, const char* library);

}  // namespace melvanor::midi
