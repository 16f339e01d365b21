// The section choice saved beside a program (the selection file of SectionExports.cpp), applied
// to the burnable sections of one opening of the program, for every reader of the choice.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formatted_dat.h"
#include "program_file.h"

namespace tc {

// Codes of IDE_ReadSectionsSelInfo.
inline constexpr uint32_t kSelectionBadArgument = 0x10001;
inline constexpr uint32_t kSelectionFileFailed = 0x10002;
inline constexpr uint32_t kSelectionOtherProgram = 0x10003;
inline constexpr uint32_t kSelectionNoList = 0x10004;

// The selection file beside `elfPath` as far as its declared count reaches, when it reads and is
// that program's (its name field): 0, kSelectionFileFailed or kSelectionOtherProgram.
uint32_t ReadSelectionFile(const std::string& elfPath, std::vector<uint8_t>& file);

// The burnable records of `program` (null: it did not load), every one selected but those the
// selection file leaves out, and the caller's value word the file keeps (0 when the file ends
// before it). 0, or kSelectionNoList when the program lists no burnable record.
uint32_t ApplySelection(const std::vector<uint8_t>& file, const elfexport::ProgramFile* program,
                        std::vector<_NameSections>& records, uint32_t& value);

}  // namespace tc
