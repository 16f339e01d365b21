/*
 * Reads the chip list text into a pugixml document through chip_config::load and checks that its
 * root is ChipClassifyList in any case. From there it either collects each chip's trimmed Describe
 * attribute or finds the VeskType number of the first chip whose description contains a given chip
 * text. Trim and Lower are the shared helpers for these comparisons.
 */
#include "flasher/chip_list.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "chip_config.h"

namespace flasher {
namespace {

// The root element when it is named ChipClassifyList (any case) and has child nodes.
pugi::xml_node ChipRoot(const pugi::xml_document& doc) {
  const pugi::xml_node root = doc.document_element();
  // A root with no child nodes counts as no root. The empty node returned here has no children, so
  // the callers' loops run zero times.
  if (!root || Lower(root.name()) != "chipclassifylist" || !root.first_child()) return {};
  return root;
}

bool Load(pugi::xml_document& doc, const std::string& document) {
  return !document.empty() && chip_config::load(document, doc) == chip_config::Load::kOk;
}

// A whole decimal number, optionally signed.
bool ParseDecimal(const std::string& text, int& value) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // std::from_chars takes a minus sign but not a plus, so a leading plus is skipped here: "+7"
  // gives 7. "7x" fails because end stops before last, and "" fails because first equals last.
  if (first != last && *first == '+') ++first;
  const auto [end, ec] = std::from_chars(first, last, value);
  return ec == std::errc() && end == last && first != last;
}

}  // namespace

std::string Trim(std::string_view text) {
  std::size_t first = 0, last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
  return std::string(text.substr(first, last - first));
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

std::vector<std::string> LoadChipList(const std::string& document) {
  std::vector<std::string> chips;
  pugi::xml_document doc;
  if (!Load(doc, document)) return chips;
  const pugi::xml_node root = ChipRoot(doc);
  for (pugi::xml_node chip = root.first_child(); chip; chip = chip.next_sibling()) {
    if (const pugi::xml_attribute describe = chip.attribute("Describe")) chips.push_back(Trim(describe.value()));
  }
  return chips;
}

int FindVeskType(const std::string& document, std::string_view chip_text) {
  if (document.empty()) return kDefaultChipType;
  std::string wanted = Trim(chip_text);
  // "ABC (64K)" becomes "ABC" before the match.
  if (const std::size_t open = wanted.find('('); open != std::string::npos) wanted = Trim(wanted.substr(0, open));
  if (wanted.size() <= 1) return kDefaultChipType;
  wanted = Lower(wanted);

  pugi::xml_document doc;
  if (!Load(doc, document)) return kDefaultChipType;
  const pugi::xml_node root = ChipRoot(doc);
  for (pugi::xml_node chip = root.first_child(); chip; chip = chip.next_sibling()) {
    const pugi::xml_attribute describe = chip.attribute("Describe");
    if (!describe || !chip.first_child()) continue;
    // A substring match in any case, so the first chip in document order whose description
    // contains the text wins.
    if (Lower(Trim(describe.value())).find(wanted) == std::string::npos) continue;
    const pugi::xml_node type = chip.child("VeskType");
    if (!type) continue;
    int value = kDefaultChipType;
    // The first matching chip with a VeskType child ends the search. If its text is not a number,
    // the result is 6 and later chips are not tried.
    return ParseDecimal(Trim(type.text().get()), value) ? value : kDefaultChipType;
  }
  return kDefaultChipType;
}

}  // namespace flasher
