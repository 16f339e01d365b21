#include "ChipList.h"

#include <pugixml.hpp>

#include <climits>
#include <cstring>
#include <exception>

#include "ChipSettings.h"
#include "chip_config.h"
#include "platform/hex_text.h"
#include "platform/paths.h"
#include "platform/prompt.h"

namespace tc {
namespace {

constexpr const char* kListName = "ChipClassifyList";
constexpr const char* kCaption = "温馨提示";

bool IsElement(const pugi::xml_node& node, const char* name) {
  return node.type() == pugi::node_element && std::strcmp(node.name(), name) == 0;
}

// The element's whole text content: the text of all its descendants in document order, without
// the blanks and line breaks around it.
std::string TextContent(const pugi::xml_node& element) {
  std::string text;
  struct Collect : pugi::xml_tree_walker {
    std::string* out;
    bool for_each(pugi::xml_node& node) override {
      if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) *out += node.value();
      return true;
    }
  } collect;
  collect.out = &text;
  pugi::xml_node walked = element;
  walked.traverse(collect);
  const char* blanks = " \t\r\n";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

pugi::xml_node FirstChild(const pugi::xml_node& chip, const char* name) {
  return chip.find_child([&](const pugi::xml_node& n) { return IsElement(n, name); });
}

// The element's text; nullopt when it is longer than the callers' buffers hold.
std::optional<std::string> BoundedText(const pugi::xml_node& element) {
  std::string text = TextContent(element);
  if (text.size() > kChipTextMax) return std::nullopt;
  return text;
}

}  // namespace

std::string GetChipConfigPath() { return platform::host_folder() + chip_config::kFileName; }

int DecimalText(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  return static_cast<int>(value);
}

uint32_t ReadChipItems(ChipKey key, int number, std::initializer_list<const char*> names,
                       std::vector<std::optional<std::string>>& out) {
  const char* keyName = key == ChipKey::kType ? "VeskType" : "DebugDockingCommand";
  try {
    pugi::xml_document document;
    if (chip_config::load(GetChipConfigPath(), document) != chip_config::Load::kOk) return kChipNotFound;
    const pugi::xml_node list = document.find_node([](const pugi::xml_node& n) { return IsElement(n, kListName); });
    if (!list) return kChipNotFound;
    for (const pugi::xml_node chip : list.children()) {
      if (chip.type() != pugi::node_element) continue;
      // A chip without the key element has the key text "", which reads as 0; a key text too long
      // for the buffers matches no number.
      const pugi::xml_node keyNode = FirstChild(chip, keyName);
      const std::optional<std::string> keyText = keyNode ? BoundedText(keyNode) : std::string();
      if (!keyText || DecimalText(*keyText) != number) continue;
      out.clear();
      for (const char* name : names) {
        const pugi::xml_node item = FirstChild(chip, name);
        out.push_back(item ? BoundedText(item) : std::nullopt);
      }
      return kChipFound;
    }
    return kChipNotFound;
  } catch (const std::exception&) {
    platform::message_box("异常错误!", kCaption);
    return kChipReadFailed;
  }
}

uint32_t HexToUint(const char* text, uint32_t* out) {
  if (!text || !out) return kHexNullArgument;
  uint32_t value = 0;
  if (!platform::parse_hex_text(text, value)) return kHexInvalid;
  *out = value;
  return kHexOk;
}

uint32_t AutoSetBases(ChipKey key, int number, bool sdram_too) {
  uint32_t flash = 0x80000000;
  uint32_t sqi = 0x88000000;

  std::vector<std::optional<std::string>> texts;
  if (const uint32_t found = ReadChipItems(key, number, {"FlashAddrBase", "SQIAddrBase", "SDRAM"}, texts);
      found != kChipFound)
    return found;
  const std::optional<std::string>& flashText = texts[0];
  const std::optional<std::string>& sqiText = texts[1];
  const std::optional<std::string>& sdramText = texts[2];
  // A chip without a readable flash base changes nothing.
  if (!flashText) return kHexInvalid;
  if (const uint32_t parsed = HexToUint(flashText->c_str(), &flash); parsed != kHexOk) return parsed;

  // Each element stands on its own: a missing or unreadable SQI base keeps the default, a
  // missing or unreadable SDRAM base keeps the current one.
  if (sqiText) HexToUint(sqiText->c_str(), &sqi);
  if (sdram_too && sdramText) HexToUint(sdramText->c_str(), &g_nSdramBase);

  g_nFlashBase = flash;
  g_nSqiBase = sqi;
  return 0;
}

}  // namespace tc
