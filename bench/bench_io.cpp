// Throughput of the stream layer against the plain loops it wraps: reading a 64 MiB
// file through read_url_full against fread, and inflating through open_inflate_url
// against zlib's own inflate loop. Both pairs read in 8 KiB pieces.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/Deflate.h"
#include "io/Url.h"

namespace {

using namespace melvanor;

constexpr size_t kFileSize = 64 << 20;
constexpr size_t kPiece = 8192;

// Text with the repetitiveness of configuration files and event listings, so that
// Deflate packs it about as well as it packs songs.
std::string sample_bytes(size_t n) {
  static const char* const kWords[] = {"bank ", "drumset ", "0 ",        "127 ",  "piano.pat ",
                                       "amp=",  "note=",    "pan=",      "keep=", "loop ",
                                       "env ",  "\n",       "# comment "};
  std::string s;
  s.reserve(n);
  uint32_t r = 12345;
  while (s.size() < n) {
    r = r * 1103515245 + 12345;
    s += kWords[(r >> 16) % (sizeof kWords / sizeof kWords[0])];
    if ((r >> 8) % 7 == 0) s += std::to_string(r % 1000);
  }
  s.resize(n);
  return s;
}

// The 64 MiB file, written beside the benchmark program and removed at exit.
class BenchFile {
 public:
  BenchFile() {
    path_ = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "bench_io.data";
    std::ofstream(path_, std::ios::binary) << sample_bytes(kFileSize);
  }
  ~BenchFile() { std::filesystem::remove(path_); }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

const BenchFile& bench_file() {
  static BenchFile file;
  return file;
}

const std::string& deflated() {
  static const std::string packed = testing::deflate_raw(sample_bytes(kFileSize));
  return packed;
}

void BM_FreadLoop(benchmark::State& state) {
  const std::string path = bench_file().path();
  std::vector<char> buffer(kPiece);
  for (auto _ : state) {
    FILE* file = std::fopen(path.c_str(), "rb");
    size_t total = 0;
    size_t got;
    while ((got = std::fread(buffer.data(), 1, kPiece, file)) > 0) total += got;
    std::fclose(file);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_FreadLoop)->Unit(benchmark::kMillisecond);

void BM_ReadUrlFull(benchmark::State& state) {
  const std::string path = bench_file().path();
  std::vector<char> buffer(kPiece);
  for (auto _ : state) {
    io::UrlPtr url = io::open_url(path.c_str());
    int64_t total = 0;
    int64_t got;
    while ((got = io::read_url_full(*url, buffer.data(), kPiece)) > 0) total += got;
    io::close_url(url);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_ReadUrlFull)->Unit(benchmark::kMillisecond);

// zlib's own loop over the same data: 64 KiB of input at a time, as the stream reads it.
void BM_ZlibInflateLoop(benchmark::State& state) {
  const std::string& packed = deflated();
  std::vector<unsigned char> buffer(kPiece);
  for (auto _ : state) {
    z_stream z{};
    inflateInit2(&z, -MAX_WBITS);
    size_t offset = 0;
    size_t total = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
      if (z.avail_in == 0) {
        size_t n = std::min<size_t>(64 * 1024, packed.size() - offset);
        if (n == 0) break;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data() + offset));
        z.avail_in = static_cast<uInt>(n);
        offset += n;
      }
      z.next_out = buffer.data();
      z.avail_out = kPiece;
      status = inflate(&z, Z_NO_FLUSH);
      if (status != Z_OK && status != Z_STREAM_END) break;
      total += kPiece - z.avail_out;
    }
    inflateEnd(&z);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_ZlibInflateLoop)->Unit(benchmark::kMillisecond);

void BM_InflateUrl(benchmark::State& state) {
  const std::string& packed = deflated();
  std::vector<char> buffer(kPiece);
  for (auto _ : state) {
    io::UrlPtr url =
        io::open_inflate_url(io::open_memory_url(packed.data(), static_cast<int64_t>(packed.size()), false),
                             static_cast<int64_t>(packed.size()));
    int64_t total = 0;
    int64_t got;
    while ((got = io::read_url_full(*url, buffer.data(), kPiece)) > 0) total += got;
    io::close_url(url);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_InflateUrl)->Unit(benchmark::kMillisecond);

}  // namespace
