#pragma once
// Encoders for the mail-style text encodings the decoding streams read: fixtures for
// the io tests and the seed generators of their fuzz targets.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace melvanor::testing {

inline std::string base64_encode(std::string_view data, size_t line_length = 76) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t column = 0;
  for (size_t i = 0; i < data.size(); i += 3) {
    size_t n = std::min<size_t>(3, data.size() - i);
    uint32_t group = 0;
    for (size_t j = 0; j < 3; ++j) group = group << 8 | (j < n ? static_cast<unsigned char>(data[i + j]) : 0);
    for (size_t j = 0; j < 4; ++j) out += j <= n ? kAlphabet[(group >> (18 - 6 * j)) & 63] : '=';
    column += 4;
    if (column >= line_length) {
      out += "\r\n";
      column = 0;
    }
  }
  return out;
}

// Every byte as "=XY" except printable ASCII other than '='; soft breaks every 60.
inline std::string qp_encode(std::string_view data) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  size_t column = 0;
  for (unsigned char c : data) {
    if (column >= 60) {
      out += "=\r\n";
      column = 0;
    }
    if (c >= 33 && c <= 126 && c != '=') {
      out += static_cast<char>(c);
      ++column;
    } else {
      out += '=';
      out += kHex[c >> 4];
      out += kHex[c & 15];
      column += 3;
    }
  }
  return out;
}

// Lines of up to 45 bytes, a "begin" line in front and the closing "`" and "end".
// With blank_zero the value 0 is written as a blank (older encoders) instead of '`'.
inline std::string uu_encode(std::string_view data, bool blank_zero = false) {
  auto character = [&](uint32_t v) { return static_cast<char>(v == 0 ? (blank_zero ? ' ' : '`') : v + 32); };
  std::string out = "begin 644 data.bin\n";
  for (size_t i = 0; i < data.size(); i += 45) {
    size_t n = std::min<size_t>(45, data.size() - i);
    out += character(static_cast<uint32_t>(n));
    for (size_t j = 0; j < n; j += 3) {
      uint32_t group = 0;
      for (size_t k = 0; k < 3; ++k) {
        group = group << 8 | (j + k < n ? static_cast<unsigned char>(data[i + j + k]) : 0);
      }
      for (int k = 0; k < 4; ++k) out += character((group >> (18 - 6 * k)) & 63);
    }
    out += '\n';
  }
  out += "`\nend\n";
  return out;
}

// BinHex 4.0 run-length coding: runs of 3..255 equal bytes become byte 0x90 count,
// and the byte 0x90 itself is written 0x90 0x00.
inline std::string binhex_run_length(std::string_view data) {
  std::string out;
  for (size_t i = 0; i < data.size();) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    size_t run = 1;
    while (i + run < data.size() && static_cast<unsigned char>(data[i + run]) == c && run < 255) ++run;
    out += static_cast<char>(c);
    if (c == 0x90) out += '\0';
    if (run >= 3) {
      out += '\x90';
      out += static_cast<char>(run);
    } else if (run == 2) {
      out += static_cast<char>(c);
      if (c == 0x90) out += '\0';
    }
    i += run;
  }
  return out;
}

// Six-bit BinHex characters for already run-length coded bytes, 64 to a line, with
// the closing ':'.
inline std::string binhex_characters(std::string_view bytes) {
  static constexpr char kAlphabet[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t group = 0;
    for (size_t j = 0; j < 3; ++j)
      group = group << 8 | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0);
    for (size_t j = 0; j <= n; ++j) {
      out += kAlphabet[(group >> (18 - 6 * j)) & 63];
      if (out.size() % 65 == 64) out += '\n';
    }
  }
  return out + ":";
}

// The decoded BinHex layout: header, data fork and its checksum, resource fork and
// its checksum (checksums left 0: the decoder does not check them).
inline std::string binhex_file(std::string_view name, std::string_view data, std::string_view resource = {}) {
  auto u32 = [](size_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  std::string out;
  out += static_cast<char>(name.size());
  out += name;
  out += '\0';
  out += "MidiMelv";  // type and creator
  out += std::string(2, '\0');
  out += u32(data.size()) + u32(resource.size()) + std::string(2, '\0');
  out += data;
  out += std::string(2, '\0');
  out += resource;
  out += std::string(2, '\0');
  return out;
}

inline std::string binhex_encode(std::string_view name, std::string_view data,
                                 std::string_view resource = {}) {
  return binhex_characters(binhex_run_length(binhex_file(name, data, resource)));
}

}  // namespace melvanor::testing
