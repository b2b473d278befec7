// Mail files read as archives: parts by name, their transfer encodings, archives sent
// as parts, and the limits on nesting and boundaries.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fixtures/ArchiveWriter.h"
#include "io/Archive.h"
#include "io/IoTestSupport.h"
#include "io/TextEncoders.h"

namespace melvanor::io {
namespace {

using testing::read_all;
using testing::TempDir;

std::vector<std::string> names_of(const ArchiveHandle& handle) {
  std::vector<std::string> names;
  for (const ArchiveMember& m : handle.members) names.push_back(m.name);
  return names;
}

// A member that cannot be opened yields a marker text, so the comparison fails with a readable
// value instead of using a null stream.
std::string member_bytes(const ArchiveHandlePtr& handle, size_t index) {
  UrlPtr url = open_archive_member(handle, static_cast<int32_t>(index));
  return url ? read_all(*url, 300) : "<not openable>";
}

// 131 is odd, so every 256 bytes in a row hold each byte value once. The seed only shifts the
// start: seed 1 gives 7, 138, 13.
std::string binary(int seed, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>((i * 131 + static_cast<size_t>(seed) * 7) % 256);
  return s;
}

// Replaces the encoder's first line with a "begin" line carrying the given name, which is where
// the lister finds it. The encoded text must contain a line break, or substr throws.
std::string uu_named(const std::string& data, const std::string& name) {
  std::string uu = testing::uu_encode(data);
  return "begin 644 " + name + uu.substr(uu.find('\n'));
}

// Each test works inside its own scratch directory, so archive names and shell commands can use
// plain relative names. The current directory belongs to the whole process, so these tests cannot
// share a process with others running at the same time.
class MimeListerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  // Runs before dir_ is destroyed, so the process has left the directory by the time it is
  // removed.
  void TearDown() override { std::filesystem::current_path(previous_); }

  TempDir dir_{"mime"};
  std::filesystem::path previous_;
};

TEST_F(MimeListerTest, PartsOfAMultipartMail) {
  const std::string x = binary(1, 5000), y = binary(2, 700), q = "source other.cfg\r\n= equals =\n";
  const std::string b = binary(3, 300), z1 = "first member", z2 = binary(4, 2000);
  // "-lh0-" stores members uncompressed, so the packed and the original bytes are the same string.
  const std::string lzh = testing::lha_archive({{"z1.mid", "-lh0-", z1, z1}, {"sub/z2.mid", "-lh0-", z2, z2}});
  // Six parts at the outer level, one for each way of carrying a file: base64, uuencoded lines
  // after some text, quoted-printable, BinHex, an archive in base64, and a nested multipart. The
  // last part switches to CR LF line ends, so both kinds occur in one mail.
  const std::string mail =
      "From: someone\nSubject: songs\nMIME-Version: 1.0\n"
      "Content-Type: multipart/mixed;\n\tboundary=\"=-outer\"\n\nPreamble text.\n"
      "--=-outer\nContent-Type: audio/midi\nContent-Transfer-Encoding: base64\n"
      "Content-Disposition: attachment; filename=\"x.mid\"\n\n" + testing::base64_encode(x) +
      "\n--=-outer\nContent-Type: text/plain\n\nHere is a song:\n" + uu_named(y, "y.mid") +
      "--=-outer\nContent-Type: text/plain; name=\"q.cfg\"\nContent-Transfer-Encoding: quoted-printable\n\n" +
      testing::qp_encode(q) + "\n--=-outer\nContent-Type: application/mac-binhex40\n\n"
      "(This file must be converted with BinHex 4.0)\n:" + testing::binhex_encode("b.mid", b) +
      "\n--=-outer\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n"
      "Content-Disposition: attachment; filename=\"z.lzh\"\n\n" + testing::base64_encode(lzh) +
      "\n--=-outer\r\nContent-Type: multipart/mixed; boundary=\"inner\"\r\n\r\n--inner\r\n"
      "Content-Type: text/plain\r\n\r\nplain inner text\r\n--inner--\r\n--=-outer--\r\nEpilogue.\n";
  dir_.write("songs.mime", mail);

  ArchiveHandlePtr handle = open_archive("songs.mime");
  ASSERT_TRUE(handle);
  // Numbers in made-up names count parts, not members: the archive is part 5 although it lists two
  // members, and the nested multipart takes no number itself, so its text is part6. The BinHex
  // part is called part4 although its data carry the name b.mid.
  ASSERT_EQ(names_of(*handle),
            (std::vector<std::string>{"x.mid", "y.mid", "q.cfg", "part4", "z1.mid", "sub/z2.mid", "part6"}));
  const int32_t methods[] = {kMethodBase64, kMethodUuencode, kMethodQuotedPrintable, kMethodBinhex};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(handle->members[i].method, methods[i]) << i;
  // The archive in part 5 is replaced by its own members.
  EXPECT_EQ(handle->members[4].location, MemberLocation::Nested);
  EXPECT_EQ(member_bytes(handle, 0), x);
  EXPECT_EQ(member_bytes(handle, 1), y);
  EXPECT_EQ(member_bytes(handle, 2), q + "\n");  // the line break before the boundary
  EXPECT_EQ(member_bytes(handle, 3), b);
  EXPECT_EQ(member_bytes(handle, 4), z1);
  EXPECT_EQ(member_bytes(handle, 5), z2);
  EXPECT_EQ(member_bytes(handle, 6), "plain inner text\r\n");

  // The same mail under "mail:", gzip-compressed and read through a pipe.
  ASSERT_EQ(std::system("gzip -c songs.mime > songs.gz"), 0);
  // Opening a named pipe waits for the other end, so the writer needs its own thread while
  // open_archive reads here.
  ASSERT_EQ(mkfifo("pipe.gz", 0600), 0);
  std::thread writer([] { std::system("cat songs.gz > pipe.gz"); });
  ArchiveHandlePtr piped = open_archive("mail:pipe.gz#z1.mid");
  writer.join();
  ASSERT_TRUE(piped);
  // The member name after '#' does not narrow the list. Listing takes the whole mail out of the
  // pipe, so the members read below must come from data the handle has kept.
  EXPECT_EQ(names_of(*piped), names_of(*handle));
  EXPECT_EQ(member_bytes(piped, 0), x);
  EXPECT_EQ(member_bytes(piped, 5), z2);
}

TEST_F(MimeListerTest, SinglePartMails) {
  const std::string y = binary(5, 200);
  struct Row {
    const char* reason;
    std::string mail;
    std::string name;
    int32_t method;
    std::string content;
  };
  // The first line is no header, so the whole file is taken as body and the "begin" line is still
  // found after the text.
  const std::string after_text = "(not a header line)\n" + uu_named(y, "y.mid");
  const std::string by_header = "Subject: a\nContent-Transfer-Encoding: X-uuencode\n\nSome words\n" + uu_named(y, "u.mid");
  const std::string base64 =
      "Content-Transfer-Encoding: base64\nContent-Disposition: inline; filename=\"s.mid\"\n\n" + testing::base64_encode(y);
  // 128 zero bytes stand before the first header line. They must be skipped for "Subject:" to
  // count as a header and stay out of the content.
  std::string mac_header(128, '\0');
  mac_header.append("Subject: hello\n\nText.\n");
  const Row rows[] = {
      {"uuencoded body after text, no headers", after_text, "y.mid", kMethodUuencode, y},
      {"uuencoded by its header", by_header, "u.mid", kMethodUuencode, y},
      {"base64 body named by disposition", base64, "s.mid", kMethodBase64, y},
      {"a plain body has a number", "Subject: hello\n\nJust text.\n", "part1", kMethodStored, "Just text.\n"},
      {"a 128-byte header in front", mac_header, "part1", kMethodStored, "Text.\n"},
  };
  for (const Row& row : rows) {
    // Every row reuses one file name, and the handle from the previous row is already gone when
    // the file is written again.
    dir_.write("one.mime", row.mail);
    ArchiveHandlePtr handle = open_archive("one.mime");
    ASSERT_TRUE(handle) << row.reason;
    ASSERT_EQ(names_of(*handle), std::vector<std::string>{row.name}) << row.reason;
    EXPECT_EQ(handle->members[0].method, row.method) << row.reason;
    EXPECT_EQ(member_bytes(handle, 0), row.content) << row.reason;
  }
}

TEST_F(MimeListerTest, MpackMailListsItsAttachment) {
  if (std::system("command -v mpack >/dev/null") != 0) GTEST_SKIP() << "no mpack";
  const std::string x = binary(6, 3000);
  dir_.write("x.mid", x);
  ASSERT_EQ(std::system("mpack -s song -o sent.txt x.mid"), 0);
  // The prefix states the kind openly, since this file does not have the .mime ending the other
  // mails use.
  ArchiveHandlePtr handle = open_archive("mime:sent.txt");
  ASSERT_TRUE(handle);
  ASSERT_EQ(names_of(*handle), std::vector<std::string>{"x.mid"});
  EXPECT_EQ(handle->members[0].method, kMethodBase64);
  EXPECT_EQ(member_bytes(handle, 0), x);
}

TEST_F(MimeListerTest, NestingAndBoundariesAreBounded) {
  // Twenty levels: from the seventeenth on, a multipart header is a plain part whose
  // body runs to the boundary of the sixteenth level.
  std::string mail;
  for (int i = 0; i < 20; ++i) {
    // The closing Z keeps one boundary from being the start of another, as "L1" would be of "L10".
    const std::string b = "L" + std::to_string(i) + "Z";
    mail += "Content-Type: multipart/mixed; boundary=\"" + b + "\"\n\n--" + b + "\n";
  }
  mail += "Content-Disposition: attachment; filename=\"deep.mid\"\n\ndeep\n";
  // Closes the levels from the inside out. Levels 0 to 15 are opened as multiparts, so the lines
  // for 19 down to 16 are plain body text and "--L15Z--" ends the part.
  for (int i = 19; i >= 0; --i) mail += "--L" + std::to_string(i) + "Z--\n";
  dir_.write("deep.mime", mail);
  ArchiveHandlePtr deep = open_archive("deep.mime");
  ASSERT_TRUE(deep);
  ASSERT_EQ(names_of(*deep), std::vector<std::string>{"part1"});
  // rfind with position 0 can only match at the start. The body begins right after the header that
  // names L16Z, and the deep.mid header is just text within it, which is why no such name is
  // listed.
  EXPECT_EQ(member_bytes(deep, 0).rfind("--L16Z\nContent-Type: multipart/mixed; boundary=\"L17Z\"\n", 0), 0u);

  // A boundary over 256 characters opens no level either.
  const std::string long_boundary(257, 'b');
  // 257 is one character over the limit. The mail is therefore a single plain part, and the header
  // naming a.mid belongs to its body.
  dir_.write("long.mime", "Content-Type: multipart/mixed; boundary=\"" + long_boundary + "\"\n\n--" + long_boundary +
                              "\nContent-Disposition: attachment; filename=\"a.mid\"\n\nA\n");
  ArchiveHandlePtr long_one = open_archive("long.mime");
  ASSERT_TRUE(long_one);
  EXPECT_EQ(names_of(*long_one), std::vector<std::string>{"part1"});
}

}  // namespace
}  // namespace melvanor::io
