// Section lists of the loaded file: the walk of program_file.h over the loaded headers.
#include <algorithm>
#include <cstring>

#include "program_file.h"
#include "qm_elf_mngr.h"

using namespace elfexport;

unsigned CQmElfMngr::Qm_GetAllSections(_NameSections* records, unsigned* count, int withGaps) {
  return list_sections(records, count, withGaps, false);
}

unsigned CQmElfMngr::Qm_GetValSections(_NameSections* records, unsigned* count, int withGaps) {
  return list_sections(records, count, withGaps, true);
}

unsigned CQmElfMngr::list_sections(_NameSections* records, unsigned* count, int withGaps, bool valid_only) {
  if (!m_bLoaded) return kNotLoaded;
  if (!count) return kBadParameter;
  // Names come through getsShdrName, as every text call does.
  const std::vector<_NameSections> list =
      ListSections(m_vecPhdr,
                   std::span(m_vecShdr.data(), std::min(m_vecShdr.size(), static_cast<std::size_t>(std::max(m_iShnum, 0)))),
                   withGaps != 0, valid_only,
                   [this](int index) {
                     char name[kPathSize] = {};
                     getsShdrName(name, index);
                     return std::string(name);
                   });
  // The record's last three bytes are the caller's: only the fields are written.
  for (std::size_t k = 0; records && k < list.size(); ++k) {
    _NameSections& r = records[k];
    std::memcpy(r.name, list[k].name, sizeof r.name);
    r.flags = list[k].flags;
    r.addr = list[k].addr;
    r.offset = list[k].offset;
    r.size = list[k].size;
    r.valid = list[k].valid;
  }
  *count = static_cast<unsigned>(list.size());
  return kOk;
}
