// The models behind ElfView's two small dialogs: the key dialog CDlgSetKey (dialog 130) and the
// register-cell dialog CDlgReg (dialog 131). They hold the dialogs' state and rules; the Qt
// dialogs show them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cj_list_model.h"
#include "des_cipher.h"
#include "formatted_dat.h"

namespace elfview {

// The program's name: the caption of messages that name no caption of their own.
inline constexpr const char* kProgramName = "ElfView";
inline constexpr const char* kCaption = "温馨提示";

// Shows a message as the dialogs do: an OK button and the exclamation icon.
void warn(const std::string& text, const char* caption = kCaption);

// "0x%x".
std::string format_hex(uint32_t value);

// ---- CDlgSetKey ----------------------------------------------------------------------------

inline constexpr int kIdKey = 1001;
inline constexpr int kIdEnable = 1012;
inline constexpr int kIdMethod = 1013;
inline constexpr int kIdKeyAgain = 1014;
inline constexpr int kIdHint = 1015;

// The key fields take at most this many bytes of UTF-8 text.
inline constexpr std::size_t kMaxKeyBytes = 16;

inline constexpr const char* kKeyCaption = "ELF加密导出";
inline constexpr const char* kMethodItems[] = {"0、使用ECB加密导出(8字节密钥)", "1、使用3DES加密导出(16字节密钥)"};

class KeyDialogModel {
 public:
  // Opened with the current flag and method; both key fields start empty.
  KeyDialogModel(bool enabled, Method method) : enabled_(enabled), method_(method) {}
  ~KeyDialogModel();
  KeyDialogModel(const KeyDialogModel&) = delete;
  KeyDialogModel& operator=(const KeyDialogModel&) = delete;

  bool enabled() const { return enabled_; }
  // The method list and both key fields are enabled only while encryption is.
  bool fields_enabled() const { return enabled_; }
  Method method() const { return method_; }
  const std::string& hint() const { return hint_; }
  const std::string& key() const { return key_; }

  void set_enabled(bool enabled) { enabled_ = enabled; }
  void select_method(Method method);
  void set_key(std::string_view text);
  void set_key_again(std::string_view text);

  // "确　定": nullopt when the dialog closes with OK; otherwise the message has been shown and
  // the result names the field that takes the focus.
  std::optional<int> validate() const;

 private:
  bool enabled_;
  Method method_;
  std::string hint_ = "(密钥长度8字符)";
  std::string key_;
  std::string key_again_;
};

// ---- CDlgReg -------------------------------------------------------------------------------

inline constexpr const char* kRegCaption = "配置寄存器";
inline constexpr const char* kRegInputError = "参数输入错误，请重新输入";

// A register field: hex digits only, no prefix, not empty, at most 8 digits.
bool parse_hex_field(std::string_view text, uint32_t& value);

class RegDialogModel {
 public:
  // The list starts with the cells as "0x%x", "0x%x", "%d".
  explicit RegDialogModel(std::span<const _RegCell> cells);

  cj::ListModel& list() { return list_; }
  const cj::ListModel& list() const { return list_; }

  // "Add" is offered while the list holds fewer than 255 rows (the count is one byte).
  bool can_add() const;
  // Appends "0x" + the address text, "0x" + the value text, the cycle, and shades the odd rows;
  // false, with "参数输入错误，请重新输入" shown, when a field is not hex or the cycle not 0..255.
  bool add(const std::string& address, const std::string& value, int cycle);
  // "Delete": removes every selected row, the last first.
  void delete_selected();
  // "设置": the rows, in order, as cells.
  std::vector<_RegCell> cells() const;

 private:
  cj::ListModel list_;
};

}  // namespace elfview
