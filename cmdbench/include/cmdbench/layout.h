// The dialog's lower half, shown or hidden by "功能扩展": a model of the window's height in
// screen pixels, so that the view only applies it.
#pragma once

#include <string>

namespace cmdbench {

struct PanelLayout {
  // Screen coordinates of the window's top, the command-test group box's bottom and the never
  // shown marker button below the lower half.
  int window_top = 0;
  int group_bottom = 0;
  int marker_bottom = 0;
  int marker_height = 0;

  bool expanded = true;  // as the dialog is laid out; start-up toggles once
  int height = 0;        // the window's height after the last toggle
  std::string button_text = "功能扩展";

  // "功能扩展" / "功能隐藏": hides the lower half when shown, else shows it.
  void toggle() {
    if (expanded) {
      height = group_bottom - window_top + 14;
      expanded = false;
      button_text = "功能扩展";
    } else {
      height = marker_bottom - window_top + marker_height / 2;
      expanded = true;
      button_text = "功能隐藏";
    }
  }
};

}  // namespace cmdbench
