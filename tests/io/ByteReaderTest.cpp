/*
 * Checks that a reader over a fixed byte array decodes integers in either byte order and, once
 * asked for more than is left, gives zeros and remains failed.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "io/ByteReader.h"

namespace melvanor::io {
namespace {

TEST(ByteReader, ReadsBothByteOrdersAndFields) {
  const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xFF, 0xFE, 'a', 'b', 'c', 0x80};
  ByteReader in(bytes, sizeof bytes);
  EXPECT_EQ(in.u16le(), 0x0201);
  EXPECT_EQ(in.u16be(), 0x0304);
  EXPECT_EQ(in.u32le(), 0x08070605u);
  EXPECT_EQ(in.i16be(), -2);
  char name[3];
  in.bytes(name);
  EXPECT_EQ(std::string(name, 3), "abc");
  EXPECT_EQ(in.i8(), -128);
  EXPECT_EQ(in.remaining(), 0u);
  EXPECT_FALSE(in.failed());

  ByteReader again(bytes, sizeof bytes);
  EXPECT_EQ(again.u32be(), 0x01020304u);
  EXPECT_EQ(again.u24be(), 0x050607u);
  again.skip(1);
  // Bytes 8 to 11 are FF FE 61 62, so the low byte comes first and the result is 0x6261FEFF; 4 + 3
  // + 1 + 4 bytes consumed give position 12.
  EXPECT_EQ(again.i32le(), static_cast<int32_t>(0x6261FEFFu));
  EXPECT_EQ(again.position(), 12u);
}

TEST(ByteReader, ReadingPastTheEndGivesZerosAndStaysFailed) {
  const uint8_t bytes[] = {0x11, 0x22, 0x33};
  ByteReader in(bytes, sizeof bytes);
  EXPECT_EQ(in.u8(), 0x11);
  EXPECT_EQ(in.u32le(), 0u);  // only two bytes left
  EXPECT_TRUE(in.failed());
  EXPECT_EQ(in.remaining(), 0u);
  EXPECT_EQ(in.u8(), 0u);

  ByteReader fields(bytes, sizeof bytes);
  // The nines show that a failed read overwrites all four bytes, even the three it could have
  // filled.
  uint8_t out[4] = {9, 9, 9, 9};
  fields.bytes(out);
  EXPECT_TRUE(fields.failed());
  for (uint8_t b : out) EXPECT_EQ(b, 0);

  ByteReader skips(bytes, sizeof bytes);
  skips.skip(3);
  EXPECT_FALSE(skips.failed());
  EXPECT_TRUE(skips.take(1).empty());
  EXPECT_TRUE(skips.failed());

  ByteReader seeks(bytes, sizeof bytes);
  // Offset 3 is the end itself and is allowed; 4 is one past it.
  seeks.seek(3);
  EXPECT_FALSE(seeks.failed());
  seeks.seek(4);
  EXPECT_TRUE(seeks.failed());
}

}  // namespace
}  // namespace melvanor::io
