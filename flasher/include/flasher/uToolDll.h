// The six TargetCtl calls Flasher makes, behind one interface so that the form and the worker can
// be driven against a scripted TargetCtl. TargetCtlDll passes each call to the library itself.
#pragma once

#include <cstdint>

#include "formatted_dat.h"  // _NameSections, _RegCell

namespace flasher {

class ToolDll {
 public:
  virtual ~ToolDll() = default;
  // The burnable sections of an ELF file: a first pass with no buffer sets the count, a second
  // fills count records. 0 on success.
  virtual uint32_t GetSectionlist(char* elf_path, _NameSections* records, uint32_t* count, uint32_t unused) = 0;
  // The selection saved beside the ELF file, in the same two passes; nonzero when there is none.
  virtual uint32_t IDE_ReadSectionsSelInfo(char* elf_path, _NameSections* records, uint32_t* count,
                                           uint32_t* value) = 0;
  // Sets the flash and SQI bases of the later burns from the chip type.
  virtual uint32_t IDE_AutoSetSFAddrEx(int chip_type) = 0;
  // The three burns; each gives 0 burnt or a small failure code.
  virtual int J_ARC_Update(char* elf_path, _RegCell* cells, int cell_count, int run_flag, int chip_type, int port,
                           int baud) = 0;
  virtual int BurnSelect(char* elf_path, _NameSections* records, int count, char run_flag, _RegCell* cells,
                         int cell_count, int confirm) = 0;
  virtual int J_Update418KEx(char* elf_path, char* extra_path, uint32_t extra_addr, int keep_files, int run_flag,
                             char* device_path, int full_path, _RegCell* cells, int cell_count) = 0;
};

// The calls of the TargetCtl library the program is linked with.
class TargetCtlDll final : public ToolDll {
 public:
  uint32_t GetSectionlist(char* elf_path, _NameSections* records, uint32_t* count, uint32_t unused) override;
  uint32_t IDE_ReadSectionsSelInfo(char* elf_path, _NameSections* records, uint32_t* count,
                                   uint32_t* value) override;
  uint32_t IDE_AutoSetSFAddrEx(int chip_type) override;
  int J_ARC_Update(char* elf_path, _RegCell* cells, int cell_count, int run_flag, int chip_type, int port,
                   int baud) override;
  int BurnSelect(char* elf_path, _NameSections* records, int count, char run_flag, _RegCell* cells, int cell_count,
                 int confirm) override;
  int J_Update418KEx(char* elf_path, char* extra_path, uint32_t extra_addr, int keep_files, int run_flag,
                     char* device_path, int full_path, _RegCell* cells, int cell_count) override;
};

}  // namespace flasher
