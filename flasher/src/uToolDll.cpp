/*
 * TargetCtlDll implements ToolDll by passing each call, with its arguments and result, unchanged
 * to the TargetCtl library function of the same name. The form and the burn thread reach TargetCtl
 * only through their ToolDll reference, which is why a different ToolDll can stand in for this
 * class.
 */
#include "flasher/uToolDll.h"

#include "targetctl/TargetCtl.h"

namespace flasher {

uint32_t TargetCtlDll::GetSectionlist(char* elf_path, _NameSections* records, uint32_t* count, uint32_t unused) {
  // The :: prefix picks the global TargetCtl function; the plain name would find this member and
  // call itself.
  return ::GetSectionlist(elf_path, records, count, unused);
}

uint32_t TargetCtlDll::IDE_ReadSectionsSelInfo(char* elf_path, _NameSections* records, uint32_t* count,
                                               uint32_t* value) {
  return ::IDE_ReadSectionsSelInfo(elf_path, records, count, value);
}

uint32_t TargetCtlDll::IDE_AutoSetSFAddrEx(int chip_type) { return ::IDE_AutoSetSFAddrEx(chip_type); }

int TargetCtlDll::J_ARC_Update(char* elf_path, _RegCell* cells, int cell_count, int run_flag, int chip_type, int port,
                               int baud) {
  return ::J_ARC_Update(elf_path, cells, cell_count, run_flag, chip_type, port, baud);
}

int TargetCtlDll::BurnSelect(char* elf_path, _NameSections* records, int count, char run_flag, _RegCell* cells,
                             int cell_count, int confirm) {
  return ::BurnSelect(elf_path, records, count, run_flag, cells, cell_count, confirm);
}

int TargetCtlDll::J_Update418KEx(char* elf_path, char* extra_path, uint32_t extra_addr, int keep_files, int run_flag,
                                 char* device_path, int full_path, _RegCell* cells, int cell_count) {
  return ::J_Update418KEx(elf_path, extra_path, extra_addr, keep_files, run_flag, device_path, full_path, cells,
                          cell_count);
}

}  // namespace flasher
