// Results records in both formats, read back the way a rerun does.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

#include "batch/JsonRecord.h"
#include "batch/ResultsFile.h"
#include "support/TempDir.h"

namespace melvanor::batch {
namespace {

// Sets every field the tests compare. The song name holds a tab, a backslash, a line feed and a
// carriage return: written raw they would shift the columns or split the record over two lines.
// The quotes in the message put the same strain on the JSON form.
SongRecord full_record() {
  SongRecord r;
  r.song = "odd\tname\\with\nbreaks\r.mid";
  r.status = SongStatus::Ok;
  r.message = "Warning: something \"quoted\"";
  r.audio_seconds = 12.3456;
  r.cpu_seconds = 0.25;
  r.peak_dbfs = -1.004;
  r.clipped = 0;
  r.notes_cut = 3;
  r.notes_lost = 4;
  r.scale = 1.5;
  r.output = "odd\tname.wav";
  return r;
}

// Leaves the audio length, peak, clip and note counts and scale at their defaults, so a round trip
// also covers fields that were not filled in.
SongRecord sparse_record() {
  SongRecord r;
  r.song = "b.mid";
  r.status = SongStatus::Failed;
  r.message = "b.mid: Not a MIDI file!";
  r.cpu_seconds = 0.01;
  r.output = "b.wav";
  return r;
}

// Texts, status and counts must match exactly. The doubles get a tolerance, since both formats
// write them as text.
void expect_same(const SongRecord& got, const SongRecord& want) {
  EXPECT_EQ(got.song, want.song);
  EXPECT_EQ(got.status, want.status);
  EXPECT_EQ(got.message, want.message);
  EXPECT_EQ(got.output, want.output);
  // A value missing on one side only is a failure, not a zero. The ASSERT leaves just this lambda,
  // so the remaining fields are still compared.
  auto near = [](const std::optional<double>& a, const std::optional<double>& b, double tolerance) {
    ASSERT_EQ(a.has_value(), b.has_value());
    if (a) {
      EXPECT_NEAR(*a, *b, tolerance);
    }
  };
  // Room for rounding to three decimals: 12.3456 may come back as 12.346, which is 0.0004 off. The
  // peak gets two decimals, so -1.004 may come back as -1.00.
  near(got.audio_seconds, want.audio_seconds, 0.0005);
  near(got.cpu_seconds, want.cpu_seconds, 0.0005);
  near(got.peak_dbfs, want.peak_dbfs, 0.005);
  near(got.scale, want.scale, 1e-6);
  EXPECT_EQ(got.clipped, want.clipped);
  EXPECT_EQ(got.notes_cut, want.notes_cut);
  EXPECT_EQ(got.notes_lost, want.notes_lost);
}

TEST(ResultsFile, RecordsSurviveBothFormats) {
  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "tsv");
    auto format = json ? format_json : format_tsv;
    // Only the table has a header. read_results is given the text alone, so it has to tell the
    // formats apart from the content.
    const std::string text = (json ? "" : tsv_header()) + format(full_record()) + format(sparse_record());
    // One record a line, whatever the names hold.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), json ? 2 : 3);
    const auto records = read_results(text);
    ASSERT_EQ(records.size(), 2u);
    // The key is the song name with its tab and line breaks restored, not the escaped form in the
    // file.
    expect_same(records.at(full_record().song), full_record());
    expect_same(records.at("b.mid"), sparse_record());
  }
  // Silence: -inf in the table, null in JSON (which has no infinity).
  SongRecord silent = sparse_record();
  silent.status = SongStatus::Ok;
  silent.peak_dbfs = -INFINITY;
  // The tabs on both sides show that -inf is the whole column.
  EXPECT_NE(format_tsv(silent).find("\t-inf\t"), std::string::npos);
  EXPECT_NE(format_json(silent).find("\"peak_dbfs\":null"), std::string::npos);
  EXPECT_TRUE(std::isinf(*read_results(tsv_header() + format_tsv(silent)).at("b.mid").peak_dbfs));
}

// A rerun appends to the same results, so a song can occur several times. The last complete line
// decides, and lines that cannot be read must not stop the reading.
TEST(ResultsFile, TheLastWholeRecordOfASongCounts) {
  SongRecord failed = sparse_record();
  SongRecord ok = sparse_record();
  ok.status = SongStatus::Ok;
  ok.message = "";
  // Taking one character off the end later removes only the line break. All columns are there, yet
  // the line does not count, because nothing shows that its last value is complete.
  const std::string torn = format_tsv(failed);
  const std::string text = tsv_header() + format_tsv(failed) + "garbage line\n" + "a.mid\tmaybe\t\t\t\t\t\t\t\t\t\n" +
                           format_tsv(ok) + torn.substr(0, torn.size() - 1);
  const auto records = read_results(text);
  // The row for a.mid is dropped too, as "maybe" is not a status.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records.at("b.mid").status, SongStatus::Ok);  // the torn failed line does not count
  EXPECT_TRUE(records.at("b.mid").done());
  // The same in JSON: a song that is a number, an array in place of an object and an object cut
  // short are passed over.
  const std::string json = format_json(failed) + "{\"song\":1}\n[]\n" + format_json(ok) + "{\"song\":\"b.mid\",";
  EXPECT_EQ(read_results(json).at("b.mid").status, SongStatus::Ok);
}

TEST(ResultsFile, WriterAddsTheHeaderOnceAndClosesATornLine) {
  melvanor::testing::TempDir dir("batch-results");
  const std::string path = dir.file("results.tsv");
  {
    // The inner scopes end each writer before the file is touched by other means.
    ResultsWriter w;
    ASSERT_EQ(w.open(path, false), "");
    ASSERT_TRUE(w.append(sparse_record()));
  }
  {
    std::ofstream(path, std::ios::app) << "c.mid\tok\t";  // killed halfway through a record
  }
  {
    ResultsWriter w;
    // The file already has content, so this open must leave out the header and end the torn line
    // before the next record.
    ASSERT_EQ(w.open(path, false), "");
    ASSERT_TRUE(w.append(full_record()));
  }
  std::ifstream in(path);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The torn line gets a line break and nothing else. It stays as a short row of its own instead
  // of running into the record behind it, and read_results then ignores it.
  EXPECT_EQ(text, tsv_header() + format_tsv(sparse_record()) + "c.mid\tok\t\n" + format_tsv(full_record()));
  EXPECT_EQ(read_results(text).size(), 2u);
  ResultsWriter w;
  // open returns its error as text, empty on success. It does not create the missing folder.
  EXPECT_NE(w.open(dir.file("missing/results.tsv"), false), "");
}

TEST(JsonRecord, StringsRoundTripAndForeignBytesBecomeReplacementCharacters) {
  struct Case {
    std::string text;
    std::string literal;
    std::string read_back;
  };
  // In the last case FF cannot begin a UTF-8 sequence and C3 lacks its second byte. Each becomes
  // U+FFFD (EF BF BD), so this text does not read back as it was.
  const Case cases[] = {
      {"plain.mid", "\"plain.mid\"", "plain.mid"},
      {"a \"quoted\" \\ name", "\"a \\\"quoted\\\" \\\\ name\"", "a \"quoted\" \\ name"},
      {"tab\tline\nend\x01", "\"tab\\tline\\nend\\u0001\"", "tab\tline\nend\x01"},
      {"caf\xC3\xA9 \xE6\x97\xA5", "\"caf\xC3\xA9 \xE6\x97\xA5\"", "caf\xC3\xA9 \xE6\x97\xA5"},
      {"bad\xFF\xC3", "\"bad\xEF\xBF\xBD\xEF\xBF\xBD\"", "bad\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string literal = json_string_literal(c.text);
    EXPECT_EQ(literal, c.literal);
    // The parser accepts only whole objects, so the literal is wrapped in one.
    const auto object = parse_json_object("{\"k\":" + literal + "}");
    ASSERT_TRUE(object);
    EXPECT_EQ(object->at("k").text, c.read_back);
  }
}

TEST(JsonRecord, ParsesFlatObjectsOnly) {
  const auto object = parse_json_object(
      R"( {"n": -12, "x": 1.5e3, "s": "\u00e9\ud83c\udfb5", "z": null, "t": true, "f": false} )");
  ASSERT_TRUE(object);
  EXPECT_TRUE(object->at("n").whole);
  EXPECT_EQ(object->at("n").number, -12);
  // The value is 1500, but it was written with a fraction and an exponent, so it does not count as
  // whole.
  EXPECT_FALSE(object->at("x").whole);
  EXPECT_EQ(object->at("x").number, 1500);
  EXPECT_EQ(object->at("s").text, "\xC3\xA9\xF0\x9F\x8E\xB5");
  EXPECT_EQ(object->at("z").kind, JsonValue::Kind::Null);
  EXPECT_EQ(object->at("t").number, 1);
  EXPECT_EQ(object->at("f").number, 0);
  // Among these are nested values, a trailing comma, text after the object, half a surrogate pair,
  // an unknown escape and numbers that lack digits after the sign or the point.
  for (const char* bad : {"", "[]", "{\"a\":[1]}", "{\"a\":{}}", "{\"a\":1,}", "{\"a\":1} x", "{\"a\":\"\\ud800\"}",
                          "{\"a\":\"\\q\"}", "{\"a\":-}", "{\"a\":1.}", "{\"a\" 1}", "{\"a\":\"open}"}) {
    EXPECT_FALSE(parse_json_object(bad)) << bad;
  }
}

}  // namespace
}  // namespace melvanor::batch
