// The burn-data images of in-system burning: built from one opening of an ELF file (every table and
// byte of an image from the same version), kept on disk beside it or in the host folder, and read
// back whole before they go to the chip.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formatted_dat.h"
#include "program_file.h"

namespace tc {

// Results of the image builders.
inline constexpr int kImageBadArgument = -1;  // no or too short a path, wrong extension, bad cells
inline constexpr int kImageNotLoadable = -2;  // ElfExport cannot load the ELF file
inline constexpr int kImageElfUnreadable = -3;  // the ELF file (or a section's bytes) cannot be read
inline constexpr int kImageNotCreated = -4;   // an output cannot be created or written

// A cell list that fits a burn-data file: 0 to 255 cells, and an array when there are any.
bool CellsFit(const _RegCell* cells, int count);

// "<host folder><name>".
std::string HostFile(const char* name);

// The default names of the split images.
inline constexpr const char* kInnerImage = "B_ElfData.dat";
inline constexpr const char* kSqiImage = "B_SQIData.dat";

// The ELF path cut at its last '.' with `extension` after it.
std::string BesidePath(const char* elfPath, const char* extension);

// The images of a program's sections: records whose address lies in the internal flash go to
// `inner`, those in the SQI flash to `sqi` (when non-null); cells go to `inner` alone. Every
// section header of at least one byte counts, in index order, whatever its flags and type. 0 or
// kImageElfUnreadable (no ELF file, or a section's bytes it does not hold or no longer gives).
int BuildSectionImages(const elfexport::ProgramFile& elf, const _RegCell* cells, int cellCount,
                       std::vector<uint8_t>& inner, std::vector<uint8_t>* sqi);

// The same from ElfExport's list of all sections with gap records (the program is loaded).
int BuildListedImages(const elfexport::ProgramFile& elf, const _RegCell* cells, int cellCount,
                      std::vector<uint8_t>& inner, std::vector<uint8_t>& sqi);

}  // namespace tc
