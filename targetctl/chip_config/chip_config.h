// ChipConfig.xml, the chip list beside the programs, and its one loader. TargetCtl, Flasher and
// ElfView load the file through it, each then walking the document for the elements and
// attributes it reads.
#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <string>

namespace chip_config {

inline constexpr const char* kFileName = "ChipConfig.xml";

// The largest chip list loaded, in bytes. A list of a hundred chips takes some tens of kilobytes;
// a parsed document takes many times the size of its file, so a larger file is refused unparsed.
inline constexpr std::size_t kMaxFileSize = 256 * 1024;

enum class Load {
  kOk,
  kUnreadable,  // no file, no regular file (a folder, a pipe, a device), a read error, or no well-formed XML
  kTooLarge,    // more than kMaxFileSize bytes; the message has been shown
};

// Loads the file at `path` into `document` (emptied first). A file of more than kMaxFileSize
// bytes is refused without being parsed (and without reading more than one byte past the bound)
// after a message box that names it and the bound.
Load load(const std::string& path, pugi::xml_document& document);

// The text of that message.
std::string too_large_text(const std::string& path);

}  // namespace chip_config
