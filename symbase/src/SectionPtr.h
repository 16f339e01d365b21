// Owning pointer of a section made by CSection::CreateSection.
#pragma once

#include <memory>

#include "symbase/Section.h"

namespace symbase {

struct SectionDeleter {
  void operator()(CSection* p) const { CSection::DestorySection(p); }
};
using SectionPtr = std::unique_ptr<CSection, SectionDeleter>;

}  // namespace symbase
