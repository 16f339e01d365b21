/*
 * Holds the state of the key and register dialogs. The key model keeps the switch, method, hint
 * and both key entries, and checks them when OK is pressed. The register model keeps its cells as
 * text rows in a cj::ListModel, appends validated input and parses the rows back into cells.
 */
#include "dialog_models.h"

#include <cstdio>
#include <cstdlib>

#include "platform/hex_text.h"
#include "platform/prompt.h"

namespace elfview {
void warn(const std::string& text, const char* caption) {
  platform::message_box(text, caption, platform::Buttons::Ok, platform::Icon::Exclamation);
}

std::string format_hex(uint32_t value) {
  char text[16];
  // Lowercase and unpadded: 255 gives "0xff". The largest value needs 11 bytes with the
  // terminator.
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

KeyDialogModel::~KeyDialogModel() {
  // Both entries may hold key text, so both are wiped.
  wipe(key_);
  wipe(key_again_);
}

void KeyDialogModel::select_method(Method method) {
  method_ = method;
  // The hint shows the key length that the chosen method needs.
  hint_ = method == Method::kTripleDes ? "(密钥长度16字符)" : "(密钥长度8字符)";
}

void KeyDialogModel::set_key(std::string_view text) {
  // The old text is wiped before it is replaced.
  wipe(key_);
  key_ = text;
}

void KeyDialogModel::set_key_again(std::string_view text) {
  wipe(key_again_);
  key_again_ = text;
}

std::optional<int> KeyDialogModel::validate() const {
  // With encryption off nothing is checked and OK always closes.
  if (!enabled_) return std::nullopt;
  const std::size_t needed = key_length(method_);
  struct Rule {
    bool failed;
    const char* text;
    int focus;
  };
  // Checked in this order, with the first failure shown and its field returned. An 8-byte DES key
  // with an empty second entry gives the second message and focus kIdKeyAgain. Lengths are in
  // bytes.
  const Rule rules[] = {
      {key_.empty(), "请输入密钥!", kIdKey},
      {key_again_.empty(), "请再次输入密钥!", kIdKeyAgain},
      {key_.size() != needed, "请输入正确密钥!", kIdKey},
      {key_again_.size() != needed, "请再次输入正确密钥!", kIdKeyAgain},
      {key_ != key_again_, "两次输入密钥不一致，请重新输入!", kIdKey},
  };
  for (const Rule& rule : rules) {
    if (rule.failed) {
      warn(rule.text);
      return rule.focus;
    }
  }
  return std::nullopt;
}

bool parse_hex_field(std::string_view text, uint32_t& value) {
  // More than 8 digits would not fit 32 bits; the digit check also rejects a 0x prefix, signs and
  // spaces.
  if (text.empty() || text.size() > 8) return false;
  for (const char c : text) {
    const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit) return false;
  }
  return platform::read_hex_text(text, value) == platform::HexText::kOk;
}

RegDialogModel::RegDialogModel(std::span<const _RegCell> cells) {
  list_.InitList();
  list_.AddExtendedStyle(cj::kStyleGridLines);
  const cj::Column columns[] = {{"RegAddr", cj::kLeft, 96}, {"RegVal", cj::kLeft, 96}, {"Cycle", cj::kCentre, 72}};
  list_.InsertColumns(0, columns);
  for (const _RegCell& cell : cells) {
    const std::string address = format_hex(cell.addr), value = format_hex(cell.value), cycle = std::to_string(cell.cycle);
    // Passing -1 appends, so rows keep the order of the given cells.
    list_.InsertRow(-1, {address.c_str(), value.c_str(), cycle.c_str()});
  }
}

bool RegDialogModel::can_add() const { return static_cast<std::size_t>(list_.RowCount()) < formatted_dat::kMaxCells; }

bool RegDialogModel::add(const std::string& address, const std::string& value, int cycle) {
  // Parsed only to validate; the row keeps the user's text.
  uint32_t unused = 0;
  if (!can_add()) return false;
  if (!parse_hex_field(address, unused) || !parse_hex_field(value, unused) || cycle < 0 || cycle > 255) {
    warn(kRegInputError, kProgramName);
    return false;
  }
  // Stored as typed, with case kept: "1A" becomes "0x1A".
  const std::string a = "0x" + address, v = "0x" + value, c = std::to_string(cycle);
  list_.InsertRow(-1, {a.c_str(), v.c_str(), c.c_str()});
  // Re-applied after each append so that a new row landing on an odd index is shaded too.
  list_.ShadeOddRows();
  return true;
}

void RegDialogModel::delete_selected() {
  // From the last row down, so a deletion never shifts a row not yet checked.
  for (int row = list_.RowCount() - 1; row >= 0; --row) {
    if (list_.Selected(row)) list_.DeleteRow(row);
  }
}

std::vector<_RegCell> RegDialogModel::cells() const {
  std::vector<_RegCell> cells;
  for (int row = 0; row < list_.RowCount(); ++row) {
    _RegCell cell{};
    // substr(2) drops the "0x" that both the constructor and add put on the first two columns; the
    // cell starts zeroed.
    platform::read_hex_text(list_.Text(row, 0).substr(2), cell.addr);
    platform::read_hex_text(list_.Text(row, 1).substr(2), cell.value);
    // The cycle column holds decimal 0..255, which fits the cast.
    cell.cycle = static_cast<uint8_t>(std::atoi(list_.Text(row, 2).c_str()));
    cells.push_back(cell);
  }
  return cells;
}

}  // namespace elfview
