// The four decoding streams: each table row is decoded twice, in chunks and byte by
// byte, since the two paths refill differently.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "io/IoTestSupport.h"
#include "io/TextEncoders.h"
#include "io/Url.h"

namespace melvanor::io {
namespace {

using namespace std::string_literals;
using testing::read_all;
using testing::read_all_bytes;

// Inputs and results are std::string because some contain zero bytes, which would cut a C string
// short.
struct Row {
  std::string name;
  std::string input;
  std::string expected;
};

using Opener = std::function<UrlPtr(UrlPtr)>;

// Runs each row three times on a fresh source: in chunks of 1000, in chunks of 7, which do not
// line up with 3-byte or 4-byte groups, and byte by byte for chunk 0. The ASSERT inside returns
// from this helper only, not from the calling test.
void check_rows(const Opener& open, int32_t kind, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (int64_t chunk : {int64_t{1000}, int64_t{7}, int64_t{0}}) {
      UrlPtr url = open(open_memory_url(row.input.data(), static_cast<int64_t>(row.input.size()), false));
      ASSERT_NE(url, nullptr);
      EXPECT_EQ(url->kind, kind);
      std::string got = chunk > 0 ? read_all(*url, chunk) : read_all_bytes(*url);
      EXPECT_EQ(got, row.expected) << "chunk " << chunk;
      // The position counts decoded bytes, not the encoded ones taken from the source: "QUJD" ends
      // at 3.
      EXPECT_EQ(tell_url(*url), static_cast<int64_t>(row.expected.size()));
      EXPECT_EQ(read_url_byte(*url), -1);  // stays at its end
    }
  }
}

std::string all_bytes(size_t repeat) {
  std::string s;
  for (size_t r = 0; r < repeat; ++r) {
    for (int c = 0; c < 256; ++c) s += static_cast<char>(c);
  }
  return s;
}

TEST(Base64Url, Decodes) {
  const std::string binary = all_bytes(3);
  // "QU?D" has the values 16, 20, 0 and 3, whose 24 bits split into 0x41, 0x40 and 0x03. In a
  // short last group, three characters still give two bytes, while a single one holds only six
  // bits and gives none.
  check_rows([](UrlPtr s) { return open_base64_url(std::move(s)); }, kUrlBase64,
             {
                 {"three bytes", "QUJD", "ABC"},
                 {"padded", "QQ==", "A"},
                 {"line breaks skipped", "QU\r\nJ\nD", "ABC"},
                 {"group cut short", "QUJDQUI", "ABCAB"},
                 {"lone character", "QUJDQ", "ABC"},
                 {"outside the alphabet counts 0", "QU?D", "A@\x03"},
                 {"'=' ends the data", "QUJD=QUJD", "ABC"},
                 {"empty", "", ""},
                 {"across refills", testing::base64_encode(binary), binary},
             });
}

TEST(QuotedPrintableUrl, Decodes) {
  const std::string binary = all_bytes(4);
  // In "=4a" the lower-case digit counts as 0, giving 0x40, and "=zz" gives 0x00. An escape that
  // the input cuts off delivers nothing. In "=\r=41" the CR ends the soft break and the next '='
  // starts a new escape.
  check_rows([](UrlPtr s) { return open_qp_url(std::move(s)); }, kUrlQuotedPrintable,
             {
                 {"soft break CR LF", "a=3Db=\r\nc", "a=bc"},
                 {"soft break LF", "x=\ny", "xy"},
                 {"CR then another escape", "=\r=41", "A"},
                 {"CR then another byte", "=\rZ", "Z"},
                 {"only upper-case digits count", "=4a=zz", "\x40\x00"s},
                 {"ends inside an escape", "ok=4", "ok"},
                 {"ends after '='", "ok=", "ok"},
                 {"ends after '=' CR", "ok=\r", "ok"},
                 {"plain bytes pass", "a\r\nb\x01", "a\r\nb\x01"},
                 {"across refills", testing::qp_encode(binary), binary},
             });
}

// BinHex data as MIDI carries it: the channel-1 note-on status 0x90 and long runs.
std::string midi_like() {
  std::string s = "MThd\0\0\0\x06\0\0\0\x01\x01\xe0MTrk"s;
  for (int i = 0; i < 50; ++i) s += "\x90\x3c\x64\x00\x90\x3c\x00"s;
  // A BinHex run count is one byte, so 600 zeros need at least three runs. The bytes 0x90 are the
  // run marker itself and must be coded as 0x90 0x00. "end" is a separate literal because its 'e'
  // would otherwise be read as part of the hex escape.
  s += std::string(600, '\0') + std::string(300, '\x90') + "\x90\x90" + "end";
  return s;
}

// Raw decoded bytes (already run-length coded) turned into BinHex characters.
std::string raw(const std::string& bytes) { return testing::binhex_characters(bytes); }

// The file is built with filler of the wanted length and then cut after its header, so the header
// promises data_length bytes while the caller appends whatever data the row needs, even too few.
std::string header(size_t data_length) {
  return testing::binhex_file("a", std::string(data_length, '?')).substr(0, 23);  // 22 + name
}

TEST(BinhexUrl, DeliversExactlyTheDataFork) {
  const std::string data = midi_like();
  // A run count includes the byte already delivered: "A", 0x90, 5 means five A's in all, and with
  // "B" that makes the 6 bytes the header promises. 0x90 0x00 delivers one literal 0x90, which a
  // following 0x90 0x03 extends to three.
  check_rows([](UrlPtr s) { return open_binhex_url(std::move(s), true); }, kUrlBinhex,
             {
                 {"data fork, resource fork ignored", testing::binhex_encode("song.mid", data, "RSRC"), data},
                 {"empty data fork", testing::binhex_encode("x", ""), ""},
                 {"line breaks skipped", "\r\n" + testing::binhex_encode("x", "hello"), "hello"},
                 {"run of five", raw(header(6) + "A\x90\x05" + "B"), "AAAAAB"},
                 {"literal 0x90", raw(header(3) + "\x90\x00\x90\x03"s), "\x90\x90\x90"},
                 {"run count 1 adds nothing", raw(header(2) + "A\x90\x01" + "B"), "AB"},
                 {"data fork cut short", raw(header(100) + "abc"), "abc"},
                 {"header cut short", raw(header(5).substr(0, 20)), ""},
                 {"name length past the data",
                  raw("\xff"
                      "abc"),
                  ""},
                 {"nothing", ":", ""},
             });
  // With false the resource fork follows the data fork directly; the checksum stored between them
  // is not delivered.
  check_rows([](UrlPtr s) { return open_binhex_url(std::move(s), false); }, kUrlBinhex,
             {
                 {"both forks", testing::binhex_encode("song.mid", data, "RSRC"), data + "RSRC"},
                 {"no resource fork", testing::binhex_encode("x", "data"), "data"},
             });
}

// Undoes what an HTML mail formatter does to '&', '<' and '>'.
std::string html_mangled(const std::string& text) {
  // Turns "a<b" into "a&lt;b", so a mangled line is longer than its leading count character
  // implies.
  std::string out;
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

TEST(UudecodeUrl, Decodes) {
  const std::string binary = all_bytes(2);
  const std::string encoded = testing::uu_encode(binary);
  // Without these characters in the encoded text, the HTML row could pass without any entity being
  // undone.
  ASSERT_NE(encoded.find('<'), std::string::npos);
  ASSERT_NE(encoded.find('&'), std::string::npos);
  std::string zeros_at_end = "xyz" + std::string(40, '\0');
  // '#' is a count of 3, and "86)C" has the values 24, 22, 9 and 35, which make "abc". With ")C"
  // missing, 24, 22, 0, 0 make 'a', 0x60 and 0. '_' is a count of 63, so three real bytes are
  // followed by 60 zeros. Characters beyond the count are ignored.
  check_rows(
      [](UrlPtr s) { return open_uu_url(std::move(s)); }, kUrlUudecode,
      {
          {"all bytes", encoded, binary},
          {"after an HTML mail formatter", html_mangled(encoded), binary},
          {"zeros as blanks, trailing blanks cut", testing::uu_encode(zeros_at_end, true), zeros_at_end},
          {"CR LF lines", "#86)C\r\n`\r\n", "abc"},
          {"missing characters count 0", "#86\n`\n", "a`\0"s},
          {"count beyond the line", "_86)C\n", "abc" + std::string(60, '\0')},
          {"over-long line", "#86)C" + std::string(700, 'x') + "\n#86)C\n`\n", "abcabc"},
          {"blank line ends the data", "#86)C\n\n#86)C\n", "abc"},
          {"no end line", "#86)C", "abc"},
          {"empty", "", ""},
      });
}

TEST(DecoderUrl, ABorrowedSourceStaysOpen) {
  const std::string text = "QUJD=rest";
  UrlPtr source = open_memory_url(text.data(), static_cast<int64_t>(text.size()), false);
  {
    UrlPtr url = open_base64_url(*source);
    EXPECT_EQ(read_all(*url), "ABC");
  }
  EXPECT_EQ(read_all(*source), "rest");  // nothing read past the '='

  // An opener given no source returns null and sets url_error, so nested open calls can pass a
  // failure on.
  EXPECT_EQ(open_qp_url(UrlPtr{}), nullptr);
  EXPECT_EQ(url_error, URLERR_NOURL);
}

}  // namespace
}  // namespace melvanor::io
