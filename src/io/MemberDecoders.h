#pragma once
// The decoders of archive members beyond Deflate: PKWARE's Implode (ZIP method 6) and
// the LHA methods (through liblhasa). Both read at most the compressed size from their
// source, stop at the uncompressed size, and end early, with a line on the
// decompressor channel (decompressor_messages), on data they cannot decode.
#include <cstdint>

#include "io/Url.h"

namespace melvanor::io {

// Implode variants: 0 8 KB window and three trees, 1 4 KB and three, 2 8 KB and two,
// 3 4 KB and two. A negative uncompressed size decodes until the data end.
UrlPtr open_implode_url(UrlPtr source, int32_t variant, int64_t compressed_size, int64_t uncompressed_size);
UrlPtr open_implode_url(URL& source, int32_t variant, int64_t compressed_size, int64_t uncompressed_size);

// True when the LHA method code (kMethodLh0 + position in kLhaMethodNames) has a
// decoder; -lh0- and -lz4- are stored and read directly.
bool lha_method_decodable(int32_t method);
UrlPtr open_lha_url(UrlPtr source, int32_t method, int64_t compressed_size, int64_t uncompressed_size);
UrlPtr open_lha_url(URL& source, int32_t method, int64_t compressed_size, int64_t uncompressed_size);

}  // namespace melvanor::io
