#include <gtest/gtest.h>

#include <string>

#include "ui/LineEditor.h"

namespace melvanor::ui {
namespace {

TEST(LineEditor, EditsAroundTheCursor) {
  LineEditor e;
  e.insert("hello world");
  e.cursor_to_start();
  EXPECT_FALSE(e.cursor_left());  // the caller beeps
  e.cursor_right();
  e.delete_at_cursor();  // "hllo world"
  e.insert('E');         // "hEllo world"
  EXPECT_EQ(e.text(), "hEllo world");
  e.cursor_to_end();
  EXPECT_TRUE(e.delete_before_cursor());
  EXPECT_EQ(e.text(), "hEllo worl");
  for (int i = 0; i < 4; ++i) e.cursor_left();
  e.kill_to_end();
  EXPECT_EQ(e.text(), "hEllo ");
  e.cursor_left();
  e.kill_to_start();
  EXPECT_EQ(e.text(), " ");
  EXPECT_EQ(e.cursor(), 0u);
  EXPECT_FALSE(e.delete_before_cursor());
  e.delete_at_cursor();
  e.delete_at_cursor();  // nothing left to delete
  EXPECT_EQ(e.text(), "");
}

// Typing, history, completion and pre-fill all stop at 1023 characters.
TEST(LineEditor, EveryFillIsBoundedTo1023Characters) {
  LineEditor e;
  EXPECT_TRUE(e.set_text(std::string(1023, 'a')));
  EXPECT_FALSE(e.insert('b'));
  EXPECT_EQ(e.length(), 1023u);
  EXPECT_FALSE(e.set_text(std::string(1024, 'c')));
  EXPECT_EQ(e.text(), std::string(1023, 'a'));  // unchanged
  e.clear();
  e.insert(std::string(1000, 'x'));
  EXPECT_FALSE(e.insert(std::string(24, 'y')));
  EXPECT_TRUE(e.insert(std::string(23, 'y')));
  EXPECT_EQ(e.length(), 1023u);
}

// The cursor stays visible; a '$' in the last column shows that the text goes on.
TEST(LineEditor, ScrollsHorizontallyToKeepTheCursorVisible) {
  LineEditor e;
  e.insert("abcdefghijklmnopqrstuvwxyz");  // 26 characters, cursor at the end
  LineEditor::View v = e.view(10);
  EXPECT_EQ(v.first, 17u);
  EXPECT_EQ(v.shown, 9u);
  EXPECT_FALSE(v.more);
  EXPECT_EQ(v.cursor_column, 9u);

  e.cursor_to_start();
  v = e.view(10);
  EXPECT_EQ(v.first, 0u);
  EXPECT_EQ(v.shown, 9u);
  EXPECT_TRUE(v.more);
  EXPECT_EQ(v.cursor_column, 0u);

  for (int i = 0; i < 9; ++i) e.cursor_right();  // onto the '$' column: scrolls by one
  v = e.view(10);
  EXPECT_EQ(v.first, 1u);
  EXPECT_EQ(v.cursor_column, 8u);

  for (int32_t width : {1, 0, -5}) {  // no room at all still shows the cursor's character
    v = e.view(width);
    EXPECT_EQ(v.cursor_column, 0u) << width;
    EXPECT_LE(v.shown, 1u) << width;
  }
}

}  // namespace
}  // namespace melvanor::ui
