/*
 * Reads chip attributes from the chip configuration XML, loading the file anew on each call. One
 * helper maps load failures and exceptions to the shared result codes and hands the list element
 * to each reader.
 */
#include "chip_list.h"

#include <pugixml.hpp>

#include <exception>

#include "chip_config.h"
#include "platform/prompt.h"

namespace elfview {
namespace {

// Loads the file and calls `read` with its chip list element; results as the public calls give.
template <typename Read>
ChipListResult with_chip_list(const std::string& path, Read read) {
  try {
    pugi::xml_document document;
    if (chip_config::load(path, document) != chip_config::Load::kOk) return kChipListNotLoaded;
    // The XPath picks the first ChipClassifyList anywhere in the document.
    const pugi::xml_node list = document.select_node("//ChipClassifyList").node();
    if (!list) return kChipListNotLoaded;
    return read(list);
  } catch (const std::exception&) {
    platform::message_box("异常错误!", "温馨提示");
    return kChipListFailed;
  }
}

}  // namespace

ChipListResult read_chip_descriptions(const std::string& path, std::vector<std::string>& out) {
  // Cleared first, so a failed load leaves no descriptions.
  out.clear();
  return with_chip_list(path, [&](const pugi::xml_node& list) {
    for (const pugi::xml_node chip : list.children()) {
      if (chip.type() == pugi::node_element) out.emplace_back(chip.attribute("Describe").value());
    }
    return kChipListOk;
  });
}

ChipListResult read_chip_flash_base(const std::string& path, int index, std::string& out) {
  out.clear();
  return with_chip_list(path, [&](const pugi::xml_node& list) {
    int i = 0;
    for (const pugi::xml_node chip : list.children()) {
      // Only element children count, so index numbers chips exactly as read_chip_descriptions
      // lists them.
      if (chip.type() != pugi::node_element) continue;
      if (i++ == index) {
        out = chip.attribute("FlashAddrBase").value();
        return kChipListOk;
      }
    }
    // A negative index or one past the last chip leaves out empty.
    return kChipListNotLoaded;
  });
}

}  // namespace elfview
