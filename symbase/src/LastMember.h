// The last-member state: where the item selected by the most recent member query lies, so that
// the write that follows it writes exactly that item. One per process, shared by every variable;
// a query and its write must not be interleaved with another query (nothing is locked).
#pragma once

#include <cstdint>
#include <string>

namespace symbase {

enum WriteMode : uint32_t {
  kWritePlain = 0,          // the item inside the variable
  kWritePointerItself = 17, // the pointer itself (string-form queries); written like kWritePlain
  kWriteThroughPointer = 18,
  kWriteBitField = 32,
};

struct LastMember {
  uint32_t nLength = 0;  // bytes of the selected item
  // Member and element offsets passed on the way down: from the variable's start, or, once a
  // pointer was passed, from the object it points to.
  uint32_t nOffset = 0;
  uint32_t nTarget = 0;  // value of the last pointer passed through
  uint32_t nMode = kWritePlain;
  uint32_t nBitOffset = 0;
  uint32_t nBitSize = 0;
  bool bThroughPointer = false;  // a pointer was passed: the item lies at nTarget + nOffset
  // The variable the query was for: its entry in .debug_info and its name.
  bool bQueried = false;
  uint32_t nEntry = 0;
  std::string strVariable;
};

LastMember& TheLastMember();

}  // namespace symbase
