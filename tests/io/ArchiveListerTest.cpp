// The container listers on crafted entries: what ends a listing, what is skipped, the
// 128-byte headers in front, LHA's header levels and name rules, and the older LHA
// methods that no tool here writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/ArchiveWriter.h"
#include "fixtures/Deflate.h"
#include "io/Archive.h"
#include "io/ArchiveListers.h"
#include "io/IoTestSupport.h"

namespace melvanor::io {
namespace {

using namespace std::string_literals;
using testing::LhaEntry;
using testing::read_all;
using testing::ZipEntry;

// Builds damaged or unusual tar, ZIP and LHA bytes in memory, lists them, and compares the member
// names, and in places the member data, with what is expected. The tests go through this helper,
// which wraps the bytes as a memory stream and has list_container fill a fresh handle. names_of
// and member_bytes then read that handle, so listing comes first and opening a member second. No
// files or shared state are involved, and a test can patch single bytes at known header offsets
// before listing.
ArchiveHandlePtr list(ArchiveKind kind, const std::string& bytes) {
  auto handle = std::make_shared<ArchiveHandle>();
  // The handle keeps the source; the bytes must outlive it, so it gets its own copy.
  auto* copy = static_cast<char*>(std::malloc(bytes.size() + 1));
  // The allocation is one byte larger than the input, so it is not a zero-size request when the
  // input is empty. The length passed on below leaves that byte out.
  std::memcpy(copy, bytes.data(), bytes.size());
  list_container(kind, *handle, open_memory_url(copy, static_cast<int64_t>(bytes.size()), true));
  return handle;
}

std::vector<std::string> names_of(const ArchiveHandle& handle) {
  std::vector<std::string> names;
  for (const ArchiveMember& m : handle.members) names.push_back(m.name);
  return names;
}

// Returns a marker text when the member does not open, so a failed open shows up as a mismatch in
// the caller's comparison instead of a null dereference. The 100 does not cap the result:
// OlderLhaMethodsRead gets 3000 bytes back through this call.
std::string member_bytes(const ArchiveHandlePtr& handle, int32_t index) {
  UrlPtr url = open_archive_member(handle, index);
  return url ? read_all(*url, 100) : "<not openable>";
}

// Fills a 12-byte tar size field: "1" becomes that digit and eleven NULs. The text must not exceed
// 12 characters, because the unsigned subtraction would wrap around.
std::string size_text(const char* octal) { return std::string(octal) + std::string(12 - std::strlen(octal), '\0'); }

// Most rows put a good entry in front of the odd one. That tells a listing that stops at the bad
// entry, and keeps what came before, from one that rejects the whole archive.
TEST(ArchiveListers, CorruptOrOddEntries) {
  const std::string good_tar = testing::tar_archive({{"one.mid", "first"}});
  // One 512-byte header plus "first" padded to 512 bytes makes 1024. With the end blocks cut off,
  // further entries can be appended and are still reached.
  const std::string tar_members = good_tar.substr(0, 1024);  // without the end blocks
  // Octal 20000000000 is 2 * 8^10 = 2^31, the first size that no longer fits a signed 32-bit
  // integer.
  const std::string huge_tar = testing::tar_header("huge.mid", size_text("20000000000")) + std::string(512, 'x');
  const ZipEntry one{"one.mid", 0, 0, "first", "first"};
  const std::string zip_one = testing::zip_archive({one});
  // 30 bytes of fixed local header, 7 of name and 5 of data. Dropping the central directory lets
  // more local entries follow, since the directory would end the listing.
  const std::string zip_local_one = zip_one.substr(0, 30 + 7 + 5);
  // Keeps what precedes the first central directory signature, so neither the name nor the data of
  // an entry passed here may contain those four bytes.
  auto zip_local = [](ZipEntry e) {
    const std::string z = testing::zip_archive({e});
    return z.substr(0, z.find("PK\1\2"s));
  };
  const LhaEntry lha_one{"one.mid", "-lh0-", "first", "first"};
  auto lha = [](LhaEntry e) { return testing::lha_entry(e); };
  // The signature's last byte is octal 10, which is 8. After it come a CRC and two sizes of 4
  // bytes each, or of 8 bytes each in the 64-bit form below, hence 12 and 20 bytes. They are all
  // zero, yet the rows expect the next entry to be found.
  std::string descriptor = "PK\7\10"s + std::string(12, '\0');
  std::string descriptor64 = "PK\7\10"s + std::string(20, '\0');
  // A local header whose sizes are 0xFFFFFFFF and come in a ZIP64 extra field (as zip
  // writes for standard input), with another extra field before it.
  auto zip64_local = [&zip_local](ZipEntry e, uint64_t original, uint64_t compressed) {
    std::string local = zip_local(e);
    // Offsets 18 to 25 hold the compressed and the original size. Replacing 8 bytes with 8 keeps
    // the later offsets valid.
    local.replace(18, 8, std::string(8, '\xff'));
    // The first field has a 4-byte head and 5 bytes of data, which the lister must step over. The
    // second announces 16 bytes (0x10), filled by the loop below with the original size first and
    // then the compressed one, low byte first.
    std::string extra = "UT\x05\0" "\1\2\3\4\5"s + "\1\0\x10\0"s;
    for (uint64_t v : {original, compressed}) {
      for (int i = 0; i < 8; ++i) extra += static_cast<char>(v >> (8 * i));
    }
    // The extra field is 9 + 4 + 16 = 29 bytes long, so the low byte of the two-byte length at
    // offset 28 is enough.
    local[28] = static_cast<char>(extra.size());
    // The extra field belongs between the name and the data, which is right after the 30 fixed
    // bytes and the name.
    local.insert(30 + e.name.size(), extra);
    return local;
  };
  // A streamed member: sizes 0 in its local header, the real ones after the data.
  const std::string streamed_one = zip_local({"one.mid", 8, 8, testing::deflate_raw("first"), "first", 0});
  using testing::tar_entry;
  // With "one.mid" this gives 128 characters, more than the 100 bytes of a tar name field. The
  // rows that use it store a short "ddd/one.mid" in the entry itself, so the long name can only
  // come from the entry before.
  const std::string long_dir = std::string(120, 'd') + "/";
  // A pax record "LENGTH KEY=VALUE\n", LENGTH counting itself.
  auto pax_record = [](const std::string& key_value) {
    const std::string rest = " " + key_value + "\n";
    // This first value serves only for its number of digits. For "mtime=1.5" the rest is 11
    // characters, 12 has two digits, and 11 + 2 gives the final "13".
    std::string length = std::to_string(rest.size() + 1);
    length = std::to_string(rest.size() + length.size());
    return length + rest;
  };
  std::string ustar_prefixed = testing::tar_header("two.mid", size_text("1"));
  // The ustar prefix field starts at offset 345. The checksum is not recomputed after this patch,
  // so the rows using it rely on the lister accepting the header regardless.
  ustar_prefixed.replace(345, 3, "pre");
  std::string gnu_layout = ustar_prefixed;
  // The s suffix matters: a plain literal would end at the NUL, replace 8 bytes with 7 and shift
  // the rest of the header.
  gnu_layout.replace(257, 8, "ustar  \0"s);  // its prefix field holds times instead

  struct Row {
    const char* reason;
    ArchiveKind kind;
    std::string bytes;
    std::vector<std::string> names;
  };
  // A row whose first expected name is "one.mid" must also hold "first" in that member, because
  // the loop below opens it. In the last row the literal is split after \xff since the following
  // 'b' would otherwise be read as another hex digit.
  const Row rows[] = {
      // tar
      {"a size of 2^31 or more ends the listing", kArchiveTar, tar_members + huge_tar, {"one.mid"}},
      {"a size of 8^12 - 1 (all digits)", kArchiveTar,
       tar_members + testing::tar_header("big.mid", "777777777777"), {"one.mid"}},
      {"a size that is not octal", kArchiveTar, tar_members + testing::tar_header("bad.mid", size_text("12389")),
       {"one.mid"}},
      {"no ustar magic", kArchiveTar, tar_members + std::string(257, 'a') + std::string(255, '\0'), {"one.mid"}},
      {"a directory entry is skipped", kArchiveTar,
       testing::tar_archive({{"dir/", ""}, {"dir/two.mid", "second"}}), {"dir/two.mid"}},
      {"128-byte header in front", kArchiveTar, std::string(1, '\0') + std::string(127, 'h') + good_tar,
       {"one.mid"}},
      {"links, directories and devices hold no file; a hard link names a file listed before", kArchiveTar,
       tar_members + tar_entry("sym.mid", '2', "", "one.mid") + tar_entry("d", '5', "") + tar_entry("fifo", '6', "") +
           tar_entry("hard.mid", '1', "", "one.mid") + tar_entry("lost.mid", '1', "", "none.mid"),
       {"one.mid", "hard.mid"}},
      {"a GNU long name names the next entry", kArchiveTar,
       tar_entry("././@LongLink", 'L', long_dir + "one.mid" + '\0') + tar_entry("ddd/one.mid", '0', "first"),
       {long_dir + "one.mid"}},
      {"a pax path names the next entry; global attributes are skipped", kArchiveTar,
       tar_entry("PaxHeaders/g", 'g', "20 comment=nothing\n") +
           tar_entry("PaxHeaders/x", 'x', pax_record("mtime=1.5") + pax_record("path=" + long_dir + "one.mid")) +
           tar_entry("ddd/one.mid", '0', "first"),
       {long_dir + "one.mid"}},
      {"a pax record with a wrong length is ignored", kArchiveTar,
       tar_entry("PaxHeaders/x", 'x', "99 path=x.mid\n") + tar_entry("one.mid", '0', "first"), {"one.mid"}},
      {"the ustar prefix joins the name", kArchiveTar, tar_members + ustar_prefixed + "2" + std::string(511, '\0'),
       {"one.mid", "pre/two.mid"}},
      {"the older GNU layout has no prefix", kArchiveTar, tar_members + gnu_layout + "2" + std::string(511, '\0'),
       {"one.mid", "two.mid"}},
      // ZIP
      {"sizes of 2^31 end the listing", kArchiveZip,
       zip_local_one + zip_local({"big.mid", 0, 0, "x", "x", 0x80000000ll}), {"one.mid"}},
      {"a name of 511 characters ends the listing", kArchiveZip,
       zip_local_one + zip_local({std::string(511, 'n'), 0, 0, "x", "x"}), {"one.mid"}},
      {"an unknown method ends the listing", kArchiveZip, zip_local_one + zip_local({"m.mid", 99, 0, "x", "x"}),
       {"one.mid"}},
      {"directories are skipped and '\\' becomes '/'", kArchiveZip,
       testing::zip_archive({{"d\\", 0, 0, "", ""}, {"d\\two.mid", 0, 0, "2", "2"}}), {"d/two.mid"}},
      {"a data descriptor between entries", kArchiveZip,
       zip_local_one + descriptor + zip_local({"two.mid", 0, 0, "2", "2"}), {"one.mid", "two.mid"}},
      {"a 64-bit data descriptor", kArchiveZip, zip_local_one + descriptor64 + zip_local({"two.mid", 0, 0, "2", "2"}),
       {"one.mid", "two.mid"}},
      {"a streamed Deflate member ends where its data end", kArchiveZip,
       streamed_one + descriptor + zip_local({"two.mid", 0, 0, "2", "2"}), {"one.mid", "two.mid"}},
      {"a streamed member's descriptor without its signature", kArchiveZip,
       streamed_one + std::string(12, '\0') + zip_local({"two.mid", 0, 0, "2", "2"}), {"one.mid", "two.mid"}},
      {"a streamed member's 64-bit descriptor", kArchiveZip,
       streamed_one + descriptor64 + zip_local({"two.mid", 0, 0, "2", "2"}), {"one.mid", "two.mid"}},
      {"a streamed member whose data break off ends the listing", kArchiveZip,
       zip_local({"s.mid", 8, 8, testing::deflate_raw("first").substr(0, 3), "first", 0}), {}},
      {"ZIP64 sizes in the extra field", kArchiveZip,
       zip64_local({"one.mid", 0, 0, "first", "first"}, 5, 5) + zip_local({"two.mid", 0, 0, "2", "2"}),
       {"one.mid", "two.mid"}},
      {"a streamed member with ZIP64 sizes", kArchiveZip,
       zip64_local({"one.mid", 8, 8, testing::deflate_raw("first"), "first"}, 0, 0) + descriptor64 +
           zip_local({"two.mid", 0, 0, "2", "2"}),
       {"one.mid", "two.mid"}},
      {"ZIP64 sizes beyond 31 bits end the listing", kArchiveZip,
       zip_local_one + zip64_local({"big.mid", 0, 0, "x", "x"}, 1ull << 32, 1), {"one.mid"}},
      {"0xFFFFFFFF sizes without a ZIP64 field end the listing", kArchiveZip,
       zip_local_one + zip_local({"big.mid", 0, 0, "x", "x", 0xFFFFFFFFll}), {"one.mid"}},
      {"128-byte header starting with '0'", kArchiveZip, "0"s + std::string(127, 'h') + zip_one, {"one.mid"}},
      {"the central directory ends the listing", kArchiveZip, zip_one + zip_local_one, {"one.mid"}},
      {"control characters in names become '.'", kArchiveZip, testing::zip_archive({{"a\x1b[2J\x7f\t.mid", 0, 0, "", ""}}),
       {"a.[2J.\t.mid"}},
      // LHA
      {"sizes of 2^31 end the listing", kArchiveLha,
       lha(lha_one) + lha({"big.mid", "-lh5-", "x", "x", 2, 'U', "", 0x80000000ll}), {"one.mid"}},
      {"original size of 2^31", kArchiveLha,
       lha(lha_one) + lha({"big.mid", "-lh5-", "x", "x", 2, 'U', "", -1, 0x90000000ll}), {"one.mid"}},
      {"directories and unknown methods are skipped", kArchiveLha,
       testing::lha_archive({{"d", "-lhd-", "", ""}, {"x.mid", "-pm2-", "zz", "zz"}, lha_one}), {"one.mid"}},
      {"level 3 ends the listing", kArchiveLha, lha(lha_one) + lha({"x.mid", "-lh0-", "x", "x", 3}), {"one.mid"}},
      {"128-byte header in front", kArchiveLha, std::string(128, '\0') + testing::lha_archive({lha_one}),
       {"one.mid"}},
      {"only the first zero means a header", kArchiveLha,
       testing::lha_archive({lha_one}) + std::string(127, '\0') + lha(lha_one), {"one.mid"}},
      {"the directory header joins the name", kArchiveLha,
       testing::lha_archive({{"x.mid", "-lh0-", "1", "1", 2, 'U', "a\xff" "b\\"}, {"y.mid", "-lh0-", "2", "2", 1, 'U', "c/"}}),
       {"a/b/x.mid", "c/y.mid"}},
  };
  for (const Row& row : rows) {
    ArchiveHandlePtr handle = list(row.kind, row.bytes);
    EXPECT_EQ(names_of(*handle), row.names) << row.reason;
    // Reading the member back also checks where its data start, which matters for the rows with a
    // 128-byte header, extra fields or a streamed member in front.
    if (!row.names.empty() && row.names[0] == "one.mid") {
      EXPECT_EQ(member_bytes(handle, 0), "first") << row.reason;
    }
  }
}

// Extended headers whose size cannot hold their own fields end the header: the entry
// still counts, and the listing moves on.
TEST(ArchiveListers, ShortExtendedHeadersEndTheHeader) {
  // An extended header needs at least 3 bytes, one for its type and two for the size of the next
  // one. Zero is the regular end of the chain; 1 and 2 are too short.
  for (uint8_t size : {0, 1, 2}) {
    std::string entry = testing::lha_entry({"one.mid", "-lh0-", "first", "first"});
    // The first extended header (the name) points to a next one of `size` bytes.
    const size_t next = 26 + 1 + 7;  // common part, CRC, system, first size; type, "one.mid"
    // Sets the low byte of the two-byte size at offset 34.
    entry[next] = static_cast<char>(size);
    ArchiveHandlePtr handle = list(kArchiveLha, entry + testing::lha_entry({"two.mid", "-lh0-", "2", "2"}));
    EXPECT_EQ(names_of(*handle), (std::vector<std::string>{"one.mid", "two.mid"})) << int(size);
  }
  // A level-1 chain longer than the entry's data is corrupt.
  std::string entry = testing::lha_entry({"x.mid", "-lh0-", "ab", "ab", 1, 'U', "dir/"});
  // In level 1 the skip size covers the extended headers and the data together. The directory
  // header alone takes 7 bytes: a type, the four characters of "dir/" and a next size. Taking that
  // from 3 would leave a negative data size.
  entry[7] = 3;  // skip size below the chain's length
  EXPECT_TRUE(list(kArchiveLha, entry).get()->members.empty());
}

// The system letter stored in the header selects the name rule, and its case counts: 'M' and 'm'
// are different systems.
TEST(ArchiveListers, LhaNamesFollowTheirSystem) {
  struct Row {
    char os;
    const char* stored;
    const char* listed;
  };
  const Row rows[] = {
      {'M', "SUB\\Song.MID", "sub/song.mid"},  // MS-DOS: lower case throughout
      {'m', "a:b/c", "a/b:c"},                 // Macintosh: ':' and '/' exchanged
      {'U', "Song\\X.MID", "Song\\X.MID"},     // Unix: as stored
      {'H', "SONG.MID", "SONG.MID"},
      {'J', "SUB\\SONG.MID", "sub/song.mid"},  // others: lower case only when all upper
      {'J', "Sub\\SONG.MID", "Sub/SONG.MID"},
  };
  for (const Row& row : rows) {
    // Level 0 has no extended headers, so the directory part travels inside the name and the
    // separator rules apply to the whole path.
    ArchiveHandlePtr handle = list(kArchiveLha, testing::lha_entry({row.stored, "-lh0-", "x", "x", 0, row.os}));
    EXPECT_EQ(names_of(*handle), std::vector<std::string>{row.listed}) << row.os << " " << row.stored;
  }
  // Names stay within 1022 characters.
  const std::string directory(1000, 'd');
  // 1000 characters of directory and the '/' leave 1022 - 1001 = 21 for the name, so 79 of its 100
  // characters are cut from the end and the directory stays whole.
  ArchiveHandlePtr handle =
      list(kArchiveLha, testing::lha_entry({std::string(100, 'n'), "-lh0-", "x", "x", 2, 'U', directory}));
  ASSERT_EQ(handle->members.size(), 1u);
  EXPECT_EQ(handle->members[0].name, directory + "/" + std::string(21, 'n'));
}

// Methods no tool here writes, in fixtures from tests/fixtures/ArchiveWriter; the
// decoders are liblhasa's, so these check the listing and the glue around them.
TEST(ArchiveListers, OlderLhaMethodsRead) {
  const std::string text = "Older methods still read: " + std::string(40, '=') + " done.";
  struct Row {
    const char* method;
    std::string packed;
    std::string original;
  };
  // The -lh5- row takes its data from lh4_run as well, so both methods are expected to decode the
  // same packed form.
  const Row rows[] = {
      {"-lz4-", text, text},
      {"-lzs-", testing::lzs_literals(text), text},
      {"-lz5-", testing::lz5_literals(text), text},
      {"-lh4-", testing::lh4_run('A', 3000), std::string(3000, 'A')},
      {"-lh5-", testing::lh4_run('B', 100), std::string(100, 'B')},
  };
  for (const Row& row : rows) {
    ArchiveHandlePtr handle = list(kArchiveLha, testing::lha_archive({{"m.mid", row.method, row.packed, row.original}}));
    // Must be an ASSERT, as the next line opens member 0.
    ASSERT_EQ(handle->members.size(), 1u) << row.method;
    EXPECT_EQ(member_bytes(handle, 0), row.original) << row.method;
  }
  // Methods without a decoder here are listed but do not open.
  for (const char* method : {"-lh2-", "-lh3-", "-lh7-"}) {
    // Unlike -pm2- in the first test, which is left out of the listing, these methods keep their
    // entry and fail only on opening. The data can therefore be arbitrary.
    ArchiveHandlePtr handle = list(kArchiveLha, testing::lha_archive({{"m.mid", method, "xyz", "abc"}}));
    ASSERT_EQ(handle->members.size(), 1u) << method;
    EXPECT_FALSE(open_archive_member(handle, 0)) << method;
  }
}

TEST(ArchiveListers, BrokenLhaDataEndsTheMemberWithAMessage) {
  std::string packed = testing::lh4_run('A', 3000);
  // The first two bytes hold the block's length, and the count of tree lengths is the top five
  // bits of the third. All ones there give 31.
  packed[2] = '\xff';  // a temporary tree of 31 lengths where at most 19 exist
  // Appended before the archive is built, so these bytes belong to the member's data and the
  // decoder has input beyond the damaged byte.
  packed += std::string(20, '\xff');
  ArchiveHandlePtr handle = list(kArchiveLha, testing::lha_archive({{"m.mid", "-lh5-", packed, std::string(3000, 'A')}}));
  ::testing::internal::CaptureStderr();
  // Listing happens before the capture starts, so the captured text comes from opening and reading
  // alone.
  const std::string got = member_bytes(handle, 0);
  // Compares the whole output, so a changed wording or a message printed twice fails. This check
  // also proves that decoding began, because the "<not openable>" marker would pass the length
  // check below.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Decode: Bad table (5)\n");
  EXPECT_LT(got.size(), 3000u) << got.size();
}

}  // namespace
}  // namespace melvanor::io
