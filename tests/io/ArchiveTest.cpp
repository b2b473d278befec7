// Archives made by the system's own tools (tar, gzip, zip, an LHA archiver) read back
// member by member, and the archive list: lookup by pattern, expansion into member
// names, failed archives, several members open at once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "common/StringList.h"
#include "fixtures/ArchiveWriter.h"
#include "fixtures/Deflate.h"
#include "io/Archive.h"
#include "io/IoTestSupport.h"
#include "io/OpenFile.h"

namespace melvanor::io {
namespace {

using testing::read_all;
using testing::read_all_bytes;
using testing::TempDir;

bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null").c_str()) == 0; }

// A song-like payload and a larger binary one (several refills of every buffer).
std::string payload(int seed, size_t size) {
  std::string s = "MThd";
  uint32_t x = static_cast<uint32_t>(seed) * 2654435761u + 1;
  while (s.size() < size) {
    x = x * 1103515245u + 12345u;
    // Mostly repetitive text with some noise, so that every method finds matches.
    s += (x >> 24) % 5 == 0 ? static_cast<char>(x >> 16) : "note on 60 "[s.size() % 11];
  }
  return s;
}

std::vector<std::string> names_of(const ArchiveHandle& handle) {
  std::vector<std::string> names;
  for (const ArchiveMember& m : handle.members) names.push_back(m.name);
  return names;
}

std::string member_bytes(const ArchiveHandlePtr& handle, int32_t index, bool bytewise = false) {
  UrlPtr url = open_archive_member(handle, index);
  if (!url) return "<not openable>";
  return bytewise ? read_all_bytes(*url) : read_all(*url, 1000);
}

// Runs each test in a scratch directory holding a few songs, with a fresh archive list.
class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    files_ = {{"a.mid", payload(1, 3000)}, {"B.MID", payload(2, 200)}, {"sub/c.mid", payload(3, 90000)}};
    for (const auto& [name, bytes] : files_) dir_.write(name, bytes);
    free_archive_list(archive_list());
  }
  void TearDown() override {
    free_archive_list(archive_list());
    std::filesystem::current_path(previous_);
  }
  void run(const std::string& command) { ASSERT_EQ(std::system(("(" + command + ") >/dev/null 2>&1").c_str()), 0) << command; }

  TempDir dir_{"archive"};
  std::filesystem::path previous_;
  std::map<std::string, std::string> files_;
};

TEST_F(ArchiveTest, KindFollowsTheName) {
  struct Row {
    const char* name;
    ArchiveKind kind;
  };
  const Row rows[] = {
      {"x.tar", kArchiveTar},        {"x.TAR#a.mid", kArchiveTar}, {"x.tar.gz", kArchiveTarGz},
      {"x.tgz", kArchiveTarGz},      {"x.zip", kArchiveZip},       {"X.LZH", kArchiveLha},
      {"x.lha#*.mid", kArchiveLha},  {"mail:inbox", kArchiveMime}, {"MIME:x.zip", kArchiveMime},
      {"x.mime", kArchiveMime},      {"songs/", kArchiveDirectory}, {"dir:", kArchiveDirectory},
      {"dir:songs#*.mid", kArchiveDirectory}, {"x.mid", kArchiveNone}, {"x.zip.mid", kArchiveNone},
      {"a#b.zip", kArchiveNone},  // only the part before '#' counts
      {"x.gz", kArchiveNone},
  };
  for (const Row& row : rows) EXPECT_EQ(archive_kind(row.name), row.kind) << row.name;
}

TEST_F(ArchiveTest, ToolMadeArchivesReadBackByteForByte) {
  struct Row {
    const char* archive;
    const char* tool;
    std::string command;
    std::vector<std::string> names;  // as listed
    ArchiveMode mode;
  };
  const std::string all = " a.mid B.MID sub/c.mid";
  const std::vector<std::string> plain = {"a.mid", "B.MID", "sub/c.mid"};
  // LHA names from a system without its own name rules: upper case alone becomes lower.
  const std::vector<std::string> lowered = {"a.mid", "b.mid", "sub/c.mid"};
  const Row rows[] = {
      {"t.tar", "tar", "tar cf t.tar" + all, plain, ArchiveMode::InPlace},
      {"t.tar.gz", "tar", "tar czf t.tar.gz" + all, plain, ArchiveMode::InMemory},
      {"t.tgz", "tar", "tar cf - a.mid B.MID sub | gzip -9 > t.tgz", {"a.mid", "B.MID", "sub/c.mid"}, ArchiveMode::InMemory},
      {"t.zip", "zip", "zip -q t.zip" + all, plain, ArchiveMode::InPlace},
      {"stored.zip", "zip", "zip -q -0 stored.zip" + all, plain, ArchiveMode::InPlace},
      {"l2.lzh", "jlha", "jlha c2 l2.lzh" + all, lowered, ArchiveMode::InPlace},
      {"l1.lzh", "jlha", "jlha c1 l1.lzh" + all, lowered, ArchiveMode::InPlace},
      {"l0.lha", "jlha", "jlha c0 l0.lha" + all, lowered, ArchiveMode::InPlace},
      {"lh6.lzh", "jlha", "jlha c2o6 lh6.lzh" + all, lowered, ArchiveMode::InPlace},
      {"lh0.lzh", "jlha", "jlha c2z lh0.lzh" + all, lowered, ArchiveMode::InPlace},
  };
  const std::string contents[] = {files_["a.mid"], files_["B.MID"], files_["sub/c.mid"]};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.archive);
    if (!have(row.tool)) {
      ADD_FAILURE() << row.tool << " is not installed (scripts/install-deps.sh installs it)";
      continue;
    }
    run(row.command);
    ArchiveHandlePtr handle = open_archive(row.archive);
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->mode, row.mode);
    ASSERT_EQ(names_of(*handle), row.names);
    for (int32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(member_bytes(handle, i), contents[i]) << row.names[i];
      EXPECT_EQ(member_bytes(handle, i, true), contents[i]) << row.names[i];
    }
  }
}

TEST_F(ArchiveTest, PatternsNameMembersInAnyLetterCase) {
  if (!have("jlha") || !have("zip")) GTEST_SKIP() << "needs jlha and zip";
  run("jlha c2 x.lzh a.mid B.MID sub/c.mid");
  dir_.write("notes.txt", "text");
  run("zip -q a.zip notes.txt a.mid sub/c.mid");
  ArchiveList& list = archive_list();
  char* names[] = {const_cast<char*>("x.lzh#*.mid"), const_cast<char*>("a.zip#*.MID"), const_cast<char*>("other.mid")};
  for (char* name : names) add_archive(list, name);
  int32_t count = 3;
  char** expanded = expand_archive_names(list, names, count);
  ASSERT_EQ(count, 6);
  const std::vector<std::string> got(expanded, expanded + count);
  common::free_string_array(expanded);
  EXPECT_EQ(got, (std::vector<std::string>{"x.lzh#a.mid", "x.lzh#b.mid", "x.lzh#sub/c.mid", "a.zip#a.mid",
                                           "a.zip#sub/c.mid", "other.mid"}));

  // A member by its name, and the bare archive's first member, through the file search.
  struct Row {
    const char* name;
    std::string expected;
  };
  const Row rows[] = {{"a.zip#a.mid", files_["a.mid"]},
                      {"a.zip", "text"},
                      {"x.lzh#SUB/C.MID", files_["sub/c.mid"]},
                      {"x.lzh#*.mid", files_["a.mid"]}};
  for (const Row& row : rows) {
    OpenFilePtr file = search_and_open(row.name, 1, 0);
    ASSERT_TRUE(file) << row.name;
    EXPECT_EQ(file->stream->kind, kUrlArchiveMember);
    EXPECT_EQ(read_all(*file->stream), row.expected) << row.name;
    file_close(file);
  }
  errno = 0;
  EXPECT_FALSE(search_and_open("a.zip#missing.mid", 1, 0));
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(ArchiveTest, ExpandedNamesEscapeWildcardsAndOpenTheirMember) {
  const std::string tricky = "a[1]*?\\.mid";
  dir_.write("w.tar", testing::tar_archive({{"a1x.mid", "wrong"}, {tricky, "right"}}));
  ArchiveList& list = archive_list();
  char* names[] = {const_cast<char*>("w.tar")};
  add_archive(list, names[0]);
  int32_t count = 1;
  char** expanded = expand_archive_names(list, names, count);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(expanded[1], "w.tar#a\\[1]\\*\\?\\\\.mid");
  OpenFilePtr file = search_and_open(expanded[1], 1, 0);
  common::free_string_array(expanded);
  ASSERT_TRUE(file);
  EXPECT_EQ(read_all(*file->stream), "right");
  file_close(file);
}

TEST_F(ArchiveTest, UnreadableMethodsAreListedButDoNotOpen) {
  const std::string deflated = testing::deflate_raw("fine");
  dir_.write("m.zip", testing::zip_archive({{"shrunk.mid", 1, 0, "\x01\x02\x03", "abc"},
                                            {"reduced.mid", 3, 0, "\x01\x02\x03", "abc"},
                                            {"tokenized.mid", 7, 0, "\x01\x02\x03", "abc"},
                                            {"ok.mid", 8, 0, deflated, "fine"}}));
  ArchiveHandlePtr handle = open_archive("m.zip");
  ASSERT_TRUE(handle);
  EXPECT_EQ(names_of(*handle), (std::vector<std::string>{"shrunk.mid", "reduced.mid", "tokenized.mid", "ok.mid"}));
  EXPECT_EQ(handle->members[0].method, kMethodZipShrunk);
  EXPECT_EQ(handle->members[1].method, 7);
  EXPECT_EQ(handle->members[2].method, kMethodZipTokenized);
  for (int32_t i = 0; i < 3; ++i) {
    errno = 0;
    EXPECT_FALSE(open_archive_member(handle, i)) << i;
    EXPECT_EQ(errno, ENOENT);
  }
  EXPECT_EQ(member_bytes(handle, 3), "fine");
  EXPECT_FALSE(open_archive_member(handle, 4));
}

TEST_F(ArchiveTest, TarFromAPipeKeepsDeflatedCopies) {
  if (!have("tar")) GTEST_SKIP() << "no tar";
  run("tar cf songs.tar a.mid B.MID sub/c.mid");
  std::string tar;
  {
    std::ifstream in("songs.tar", std::ios::binary);
    tar.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_EQ(mkfifo("pipe.tar", 0600), 0);
  std::thread writer([&tar] { std::ofstream("pipe.tar", std::ios::binary) << tar; });
  ArchiveHandlePtr handle = open_archive("pipe.tar");
  writer.join();
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->mode, ArchiveMode::InMemory);
  ASSERT_EQ(names_of(*handle), (std::vector<std::string>{"a.mid", "B.MID", "sub/c.mid"}));
  for (int32_t i = 0; i < 3; ++i) {
    const ArchiveMember& m = handle->members[static_cast<size_t>(i)];
    EXPECT_EQ(m.method, kMethodDeflate);
    EXPECT_EQ(m.location, MemberLocation::Memory);
    EXPECT_EQ(m.compressed_size, static_cast<int64_t>(m.data.size()));
    EXPECT_EQ(member_bytes(handle, i), files_[m.name]) << m.name;
  }
  EXPECT_LT(handle->members[2].data.size(), files_["sub/c.mid"].size());  // kept compressed
}

// What tar writes for long names (in each of its formats), links and directories, and
// what zip writes when it streams to a pipe (sizes after the data) or reads standard
// input (ZIP64 sizes): only the files are listed, under their full names, and read back
// whole, also from a pipe.
TEST_F(ArchiveTest, LongNamesLinksAndStreamedArchivesListTheirFiles) {
  if (!have("tar") || !have("zip")) GTEST_SKIP() << "needs tar and zip";
  const std::string deep = "long/" + std::string(60, 'd') + "/" + std::string(60, 'e') + "/deep.mid";
  dir_.write(deep, payload(4, 5000));
  files_[deep] = payload(4, 5000);
  run("ln -s ../a.mid long/sym.mid && ln a.mid long/hard.mid");
  const std::vector<std::string> tar_names = {"a.mid", deep, "long/hard.mid"};
  const std::vector<std::string> zip_names = {"a.mid", "B.MID", "sub/c.mid"};
  const std::vector<std::string> stdin_names = {"-"};  // zip's name for standard input
  files_["long/hard.mid"] = files_["a.mid"];
  files_["-"] = files_["a.mid"];
  struct Row {
    const char* archive;
    std::string command;
    const std::vector<std::string>& names;
  };
  const std::string tar_files = " a.mid long";
  const Row rows[] = {
      {"gnu.tar", "tar --format=gnu -cf gnu.tar" + tar_files, tar_names},
      {"ustar.tar", "tar --format=ustar -cf ustar.tar" + tar_files, tar_names},
      {"pax.tar", "tar --format=pax -cf pax.tar" + tar_files, tar_names},
      {"pax.tgz", "tar --format=pax -czf pax.tgz" + tar_files, tar_names},
      {"streamed.zip", "zip -q - a.mid B.MID sub/c.mid | cat > streamed.zip", zip_names},
      // Standard input has no size known beforehand: ZIP64 sizes in the local header.
      {"stdin.zip", "cat a.mid | zip -q stdin.zip -", stdin_names},
      {"stdin-streamed.zip", "cat a.mid | zip -q - - | cat > stdin-streamed.zip", stdin_names},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.archive);
    run(row.command);
    ArchiveHandlePtr handle = open_archive(row.archive);
    ASSERT_TRUE(handle);
    std::vector<std::string> names = names_of(*handle);
    // tar stores the directory's entries after the names given: the order is its own.
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = row.names;
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(names, expected);
    for (size_t i = 0; i < handle->members.size(); ++i) {
      EXPECT_EQ(member_bytes(handle, static_cast<int32_t>(i)), files_[handle->members[i].name])
          << handle->members[i].name;
    }
  }
  // A streamed ZIP archive through a pipe: its members are copied while listing.
  std::string zip;
  {
    std::ifstream in("streamed.zip", std::ios::binary);
    zip.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_EQ(mkfifo("pipe.zip", 0600), 0);
  std::thread writer([&zip] { std::ofstream("pipe.zip", std::ios::binary) << zip; });
  ArchiveHandlePtr handle = open_archive("pipe.zip");
  writer.join();
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->mode, ArchiveMode::InMemory);
  ASSERT_EQ(names_of(*handle), zip_names);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(member_bytes(handle, i, true), files_[zip_names[static_cast<size_t>(i)]]);
}

// A song stays open while its script or patches are read from the same archive: each
// member stream has its own decoder and position in the shared source.
TEST_F(ArchiveTest, MembersOfOneArchiveOpenTogether) {
  if (!have("zip") || !have("jlha")) GTEST_SKIP() << "needs zip and jlha";
  run("zip -q t.zip a.mid sub/c.mid");
  run("jlha c2 t.lzh a.mid sub/c.mid");
  for (const char* archive : {"t.zip", "t.lzh"}) {
    SCOPED_TRACE(archive);
    ArchiveHandlePtr handle = open_archive(archive);
    ASSERT_TRUE(handle);
    UrlPtr song = open_archive_member(handle, 1);
    std::string got_song(500, '\0');
    ASSERT_EQ(read_url_full(*song, got_song.data(), 500), 500);
    UrlPtr script = open_archive_member(handle, 0);
    EXPECT_EQ(handle->open_member, 0);
    const std::string got_script = read_all(*script, 333);
    got_song += read_all(*song, 777);
    // Closing the older stream leaves the newer one and its open marker alone.
    close_url(song);
    EXPECT_EQ(handle->open_member, 0);
    close_url(script);
    EXPECT_EQ(handle->open_member, -1);
    EXPECT_EQ(got_script, files_["a.mid"]);
    EXPECT_EQ(got_song, files_["sub/c.mid"]);
  }
  // A member stream keeps its archive alive after the list is freed.
  add_archive(archive_list(), "t.zip");
  int32_t index;
  ArchiveListEntry* entry = find_archive_member(archive_list(), "t.zip#sub/*", index);
  ASSERT_NE(entry, nullptr);
  UrlPtr open = open_archive_member(entry->handle, index);
  free_archive_list(archive_list());
  EXPECT_EQ(read_all(*open), files_["sub/c.mid"]);
}

TEST_F(ArchiveTest, TheListHoldsArchivesOnlyAndRemembersFailures) {
  ArchiveList& list = archive_list();
  add_archive(list, "a.mid");
  add_archive(list, "a.mid#x");
  EXPECT_TRUE(list.entries.empty());

  add_archive(list, "missing.zip#a.mid");
  add_archive(list, "missing.zip");
  ASSERT_EQ(list.entries.size(), 1u);
  EXPECT_EQ(list.entries[0].name, "missing.zip");
  EXPECT_EQ(list.entries[0].error, ENOENT);
  // The archive appears later, but the failure stands for this run.
  dir_.write("missing.zip", testing::zip_archive({{"a.mid", 0, 0, "x", "x"}}));
  errno = 0;
  EXPECT_FALSE(open_archive_or_url("missing.zip#a.mid"));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(list.entries.size(), 1u);

  // A failure other than "not found" is reported, not searched past.
  std::filesystem::create_directory("locked.zip");
  add_archive(list, "locked.zip");
  EXPECT_EQ(list.entries.back().error, EISDIR);
  EXPECT_FALSE(open_archive_or_url("locked.zip"));
  EXPECT_EQ(errno, EISDIR);
}

TEST_F(ArchiveTest, DirectoriesAreArchivesOfTheirFiles) {
  if (!have("zip")) GTEST_SKIP() << "no zip";
  run("zip -q sub/inner.zip a.mid B.MID");
  dir_.write("sub/.hidden.mid", "hidden");
  std::filesystem::create_directory("sub/deeper");
  ArchiveList& list = archive_list();
  char* names[] = {const_cast<char*>("sub/"), const_cast<char*>("dir:#*.MID")};
  for (char* name : names) add_archive(list, name);
  // The directory's own archive member is listed too.
  EXPECT_EQ(list.entries.size(), 3u);
  ArchiveHandlePtr sub = list.entries[0].handle;
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->mode, ArchiveMode::Directory);
  EXPECT_EQ(names_of(*sub), (std::vector<std::string>{"c.mid", "inner.zip"}));
  EXPECT_EQ(member_bytes(sub, 0), files_["sub/c.mid"]);

  int32_t count = 2;
  char** expanded = expand_archive_names(list, names, count);
  const std::vector<std::string> got(expanded, expanded + count);
  common::free_string_array(expanded);
  EXPECT_EQ(got, (std::vector<std::string>{"sub/c.mid", "sub/inner.zip#a.mid", "sub/inner.zip#B.MID", "./B.MID",
                                           "./a.mid"}));

  // "dir:" alone is the current directory.
  ArchiveHandlePtr here = open_archive("dir:");
  ASSERT_TRUE(here);
  EXPECT_EQ(names_of(*here), (std::vector<std::string>{"B.MID", "a.mid"}));
  EXPECT_FALSE(open_archive("dir:no-such-directory"));
}

}  // namespace
}  // namespace melvanor::io
