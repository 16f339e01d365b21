// The shrink and grow of the dialog's lower half.
#include <gtest/gtest.h>

#include "cmdbench/layout.h"

namespace cmdbench {
namespace {

TEST(PanelLayout, StartUpShrinksAndTheFirstToggleGrows) {
  PanelLayout l{.window_top = 100, .group_bottom = 400, .marker_bottom = 700, .marker_height = 30};
  l.toggle();  // start-up
  EXPECT_FALSE(l.expanded);
  EXPECT_EQ(l.height, 314);  // group box bottom + 14
  EXPECT_EQ(l.button_text, "功能扩展");
  l.toggle();
  EXPECT_TRUE(l.expanded);
  EXPECT_EQ(l.height, 615);  // marker bottom + half its height
  EXPECT_EQ(l.button_text, "功能隐藏");
  l.toggle();
  EXPECT_EQ(l.height, 314);
  EXPECT_EQ(l.button_text, "功能扩展");
}

}  // namespace
}  // namespace cmdbench
