// The LHA methods through liblhasa's decoders, fed from the member's compressed bytes.
extern "C" {
#include <lha_decoder.h>
}

#include <algorithm>
#include <cstdio>

#include "io/Archive.h"
#include "io/MemberDecoders.h"
#include "io/UrlSource.h"

namespace melvanor::io {

namespace {

// Null means the method cannot be decoded here; lha_method_decodable and make_lha both test for
// it.
LHADecoderType* decoder_type(int32_t method) {
  // -lh7- is not among the methods read, and -lhd- entries are directories.
  if (method < kMethodLh0 || method >= kMethodLh7 || method == kMethodLhd || method == kMethodLz4) return nullptr;
  if (method == kMethodLh0) return nullptr;
  // Method codes run in the order of kLhaMethodNames from kMethodLh0, so the difference is the
  // index of the name.
  return lha_decoder_for_name(const_cast<char*>(kLhaMethodNames[method - kMethodLh0]));
}

// start() must succeed before the first read(), which uses decoder_ without a check.
class LhaDecoderUrl final : public DecodedUrl {
 public:
  template <typename Source>
  LhaDecoderUrl(Source&& source, int64_t compressed_size, int64_t uncompressed_size)
      : DecodedUrl(kUrlLhaDecode),
        source_(std::forward<Source>(source)),
        compressed_left_(compressed_size),
        left_(uncompressed_size) {}
  ~LhaDecoderUrl() override {
    // The decoder goes before source_, which is destroyed only after this body. It is null when
    // start() failed.
    if (decoder_ != nullptr) lha_decoder_free(decoder_);
  }

  bool start(LHADecoderType* type) {
    // The decoder keeps this as the user pointer for feed, so the object must stay at its address;
    // make_lha holds it by unique_ptr.
    decoder_ = lha_decoder_new(type, feed, this, static_cast<size_t>(std::max<int64_t>(left_, 0)));
    return decoder_ != nullptr;
  }

  int64_t read(void* buffer, int64_t size) override {
    // A member of zero or negative size ends here, without a message.
    if (ended_ || left_ <= 0 || size <= 0) return 0;
    // Capping at left_ keeps it from going below zero: with 100 bytes left, a request for 4096
    // asks for 100.
    const size_t want = static_cast<size_t>(std::min(size, left_));
    const size_t got = lha_decoder_read(decoder_, static_cast<uint8_t*>(buffer), want);
    if (got == 0) {
      // Set so that later reads return 0 at once and the message appears once.
      ended_ = true;
      // Stopping short of the known size: data it could not decode (or cut short).
      if (decompressor_messages != nullptr) std::fputs("Decode: Bad table (5)\n", decompressor_messages);
      return 0;
    }
    left_ -= static_cast<int64_t>(got);
    delivered_ += static_cast<int64_t>(got);
    return static_cast<int64_t>(got);
  }

 private:
  // The decoder's input: the compressed bytes, never more.
  static size_t feed(void* buffer, size_t length, void* user) {
    auto* self = static_cast<LhaDecoderUrl*>(user);
    const int64_t want = std::min<int64_t>(static_cast<int64_t>(length), self->compressed_left_);
    const int64_t got = want > 0 && self->source_.get() != nullptr ? read_url_full(*self->source_, buffer, want) : 0;
    // Returning 0 tells the decoder that its input has ended.
    if (got <= 0) return 0;
    self->compressed_left_ -= got;
    return static_cast<size_t>(got);
  }

  UrlSource source_;
  LHADecoder* decoder_ = nullptr;
  // Never negative: make_lha raises a negative size to 0, so here it means no data, not "no limit"
  // as in the Inflate and Implode streams.
  int64_t compressed_left_;
  int64_t left_;
  bool ended_ = false;
};

template <typename Source>
UrlPtr make_lha(Source&& source, int32_t method, int64_t compressed_size, int64_t uncompressed_size) {
  LHADecoderType* type = decoder_type(method);
  if (type == nullptr) {
    // ENOENT marks a method without a decoder, ENOMEM a decoder that could not be created.
    set_url_failure(ENOENT, ENOENT);
    return nullptr;
  }
  auto url = std::make_unique<LhaDecoderUrl>(std::forward<Source>(source), std::max<int64_t>(compressed_size, 0),
                                             uncompressed_size);
  if (!url->start(type)) {
    set_url_failure(ENOMEM, ENOMEM);
    return nullptr;
  }
  return url;
}

}  // namespace

bool lha_method_decodable(int32_t method) { return decoder_type(method) != nullptr; }

UrlPtr open_lha_url(UrlPtr source, int32_t method, int64_t compressed_size, int64_t uncompressed_size) {
  if (!source) return missing_source();
  return make_lha(std::move(source), method, compressed_size, uncompressed_size);
}

UrlPtr open_lha_url(URL& source, int32_t method, int64_t compressed_size, int64_t uncompressed_size) {
  return make_lha(source, method, compressed_size, uncompressed_size);
}

}  // namespace melvanor::io
