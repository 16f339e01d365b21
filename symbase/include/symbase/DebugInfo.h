// The .debug_info section: compile units and their entry trees (DWARF 2, 32-bit offsets).
//
// ParseUnit splits the section into units; Parse decodes each unit's entries with the unit's
// abbreviation table into one tree of CInfoTree nodes. Every read is bounded by the unit's end
// (and the unit by the section's end). The nodes answer attribute questions (the accessors) and
// carry the walks the project uses: scopes, function ranges, variable names, variable lookup and
// the type builder.
//
// Failures inside SymBase's DWARF code are CParseException: an accessor or lookup failure has
// code 0x07008000 with the detail bits of ErrorCodes.h (kEntry*).
#pragma once

#include <cstdint>
#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "symbase/Location.h"
#include "symbase/Section.h"

class CDebugAbbrev;
class CInfoTree;
class CType;
class CVariable;
class CProjectMngr;
namespace symbase {
class DwarfCursor;
struct EntryShape;
struct EntryStore;
}

// One compile unit, in section order.
class SYMBASE_API CCompileUnit {
 public:
  uint32_t GetAbbrevOffset() const { return m_nAbbrevOffset; }
  // First byte after the unit (start + 4 + length).
  const char* GetEnd() const { return m_pStart + 4 + m_nLength; }
  CInfoTree* GetRoot() const { return m_pRoot; }

  uint32_t m_nLength = 0;        // unit_length: bytes after this field
  uint16_t m_nVersion = 0;
  uint32_t m_nAbbrevOffset = 0;  // offset of the unit's table in .debug_abbrev
  uint8_t m_nAddrSize = 0;
  char* m_pStart = nullptr;      // first byte of the unit header in the section content
  uint32_t m_nUnitOffset = 0;    // section offset of the unit header
  CInfoTree* m_pRoot = nullptr;  // the unit's first entry, owned by the section; null until parsed
};

// One attribute of an entry, as decoded (GetAttributes).
struct _SAttrValue {
  uint32_t nAttribute = 0;
  uint32_t nForm = 0;
  const char* pRaw = nullptr;     // the value's first byte in the section content (a block's length
                                  // field); null for string and strp values
  std::string strText;            // string ('/' turned into '\\') and strp (unchanged) values
  CCompileUnit* pUnit = nullptr;  // references are relative to this unit
};

class SYMBASE_API CInfoTree {
  friend class CDebugInfo;

 public:
  CInfoTree();
  CInfoTree(const CInfoTree&) = delete;
  CInfoTree& operator=(const CInfoTree&) = delete;
  // The nodes of a tree belong to the section that decoded them and go with it.
  ~CInfoTree();

  const std::vector<CInfoTree*>& GetChildren() const { return m_pChildren != nullptr ? *m_pChildren : NoChildren(); }
  CInfoTree* GetParent() const { return m_pParent; }
  // The root of this node's tree.
  CInfoTree* GetRoot();
  uint32_t GetEntryOffset() const { return m_nEntryOffset; }
  uint32_t GetFileOffset() const { return m_nFileOffset; }
  uint32_t GetCode() const;
  uint32_t GetTag() const { return m_nTag; }
  uint32_t GetSequence() const { return m_nSequence; }
  CCompileUnit* GetUnit() const { return m_pUnit; }
  // The attributes in declaration order, decoded from the section's bytes on the first call.
  const std::vector<_SAttrValue>& GetAttributes() const;
  bool HasAttribute(uint32_t nAttribute) const;

  // ---- Accessors. "Fails" is CParseException 0x07008000 with the detail given.

  // addr, data4, ref_addr: u32; data2, data1: their value; data8: low 32 bits; flag: 0 or 1;
  // sdata, udata: the LEB128 value; ref1, ref2, ref4, ref8 (low 32 bits), ref_udata: the
  // unit's offset plus the value. Other forms fail (missing value).
  uint32_t GetAttrValue(const _SAttrValue& value) const;
  // block2, block4, block, block1: the length and the first data byte. Other forms fail.
  void GetAttrBlock(const _SAttrValue& value, uint32_t& nLength, const char*& pData) const;
  // DW_AT_name: the first non-empty text; fails when there is none.
  std::string GetEntryName() const;
  // The same, or strDefault when the entry has no name; fails when it has names that are all empty.
  std::string GetEntryNameOr(const std::string& strDefault) const;
  // DW_AT_comp_dir: the last non-empty text, "" when there is none.
  std::string GetCurrentDir() const;
  // comp_dir and name joined with "\\" (not when the name is absolute, a leading '/' or '\\' or
  // "X:", or the folder ends with a separator), every '/' then turned into '\\'. Fails without a
  // name.
  std::string GetUnitPath() const;
  // DW_AT_stmt_list: the integer value of the last one; 0 when there is none.
  uint32_t GetStmtList() const;
  // {DW_AT_low_pc, DW_AT_high_pc}, 0 for a missing bound; fails (0x012) when a value is not an
  // integer.
  _SAddrRange GetPcRange() const;
  // DW_AT_type as a section offset; 0 when there is none; fails (0x049) for a form that is not a
  // reference.
  uint32_t GetTypeOffset() const;
  // The integer value of the first attribute that converts; fails when none does.
  uint32_t GetByteSize() const;
  uint32_t GetBitOffset() const;
  uint32_t GetBitSize() const;
  uint32_t GetEncoding() const;
  // DW_AT_const_value: the first one decides; data forms, sdata, udata give their value, other
  // forms 0; 0 when there is none.
  int32_t GetConstValue() const;
  // DW_AT_decl_line: the last one of a data form, sdata or udata; 0 when there is none.
  uint32_t GetDeclLine() const;
  // DW_AT_location: a block gives (length, expression); a data form, sdata or udata gives
  // (value, null); (0, null) when there is none; other forms fail (0x002).
  void GetLocation(uint32_t& nLength, const char*& pExpression) const;
  // DW_AT_data_member_location: an integer form gives (value, null), a block (length, data);
  // fails when there is none (0x001) or the form is neither (0x002).
  void GetMemberLocation(uint32_t& nValue, const char*& pData) const;
  // DW_AT_upper_bound of data1, data2 or data4: the last one; 0 when there is none.
  uint32_t GetUpperBound() const;
  // DW_AT_external or attribute 0x48 present (whatever its value).
  bool IsExternal() const;

  // ---- Walks over the unit's tree ("root" is this node's root).

  // The root's {low_pc, high_pc}.
  _SAddrRange GetUnitRange();
  // Whether this unit holds the address: low_pc <= address < high_pc of the root; a root without
  // either bound holds the addresses of its functions (units built with one section per
  // function have no range of their own).
  bool HoldsAddress(uint32_t nAddress);
  // Called on a root: the first subprogram (depth-first, parent before children) whose range
  // holds the address becomes the root's current function; false, and no current function, when
  // there is none. An unreadable range counts as no match.
  bool SetCurrentScope(uint32_t nAddress);
  CInfoTree* GetCurrentScope() const { return m_pScope; }
  // Among the root's direct children, the first subprogram with low_pc <= address < high_pc;
  // {0, 0} when there is none or a pc value cannot be read.
  _SAddrRange GetFunctionRange(uint32_t nAddress);
  // The node of the root's tree with that entry offset (depth-first), or null.
  CInfoTree* FindEntry(uint32_t nOffset);
  // Upper bound of the last subrange child (0 when there is none); the lower bound is 0.
  uint32_t GetArrayBound() const;
  // The root's GetUnitPath.
  std::string GetSourcePath();
  // Names of the variables and parameters under this node (a function), depth-first; an entry
  // without a name of its own is named by the entry its DW_AT_abstract_origin (or
  // DW_AT_specification) refers to (the locals of optimised and inlined code); a variable without
  // a name there either fails the query. Vector form: appended. Character form: the characters of
  // each name (at most symbuf::kNameTextBytes - 1, no terminating zero) into names[count], count
  // incremented, while count is below symbuf::kMaxNameCount; count is not reset.
  void QueryLocalNames(std::vector<std::string>& vecNames);
  void QueryLocalNames(char** ppNames, int& nCount);
  // Names of the external variables and parameters under this node (a root); the same forms.
  void QueryGlobalNames(std::vector<std::string>& vecNames);
  void QueryGlobalNames(char** ppNames, int& nCount);
  // A new variable for the first variable or parameter entry of that name (named as above) under
  // this node (a function), or null; what the entry leaves out (type, location, line) comes from
  // the entry that names it. Fails when its type cannot be built.
  CVariable* FindLocalVariable(const std::string& strName, CProjectMngr* pProject);
  // A new variable for the first direct variable child of the root with that name, or null. A
  // declaration whose definition follows in the same unit (DW_AT_specification) is read at the
  // definition's location and reports the definition's line. Fails when its type cannot be built.
  CVariable* FindGlobalVariable(const std::string& strName, CProjectMngr* pProject);
  // Called on a root: no variable without a current function; else the local of the current
  // function, then a static local of a function inlined into it (found in the inlined function's
  // abstract entry, which the inlined copy does not repeat; a failure of either counts as not
  // found), then the global.
  CVariable* FindScopedVariable(const std::string& strName, CProjectMngr* pProject);
  // The type this entry describes, as a new type graph (nobody holds its root yet), or null
  // ("none") when it cannot be built. With an owner, a type of this entry already in the owner's
  // graph is returned instead. Within one call every entry is built once, so types that refer to
  // each other (through pointers) share their objects; a cycle that passes through no pointer
  // (possible only in malformed input) builds as none.
  CType* BuildType(CType* pOwner, CProjectMngr* pProject);

 private:
  const CInfoTree& RootNode() const;
  std::string GetEntryNameOr(const std::string& strDefault, bool* pFound) const;
  uint32_t FirstInteger(uint32_t nAttribute) const;
  CVariable* MakeVariable(const std::string& strName, CInfoTree* pLocated, CProjectMngr* pProject);
  // Under this node (a function): the first static local of that name (a variable with a location)
  // in the abstract entry of a function inlined here, as a new variable; null when there is none.
  CVariable* FindInlinedStatic(const std::string& strName, CProjectMngr* pProject);
  // Calls fn(attribute, form, pValue) per attribute in declaration order, pValue being the value's
  // first byte (a string's first character, a block's length field), until fn returns false.
  template <class Fn>
  void ForEachValue(Fn&& fn) const;
  // The text of a string or strp value at pValue.
  std::string TextOf(uint32_t nForm, const char* pValue) const;
  static const std::vector<CInfoTree*>& NoChildren();

  // The entry is held as its declaration and the place of its values in the section; values are
  // read from the bytes when asked for. The section owns every node (see CDebugInfo).
  const std::vector<CInfoTree*>* m_pChildren = nullptr;  // in section order; null for none
  CInfoTree* m_pParent = nullptr;
  const symbase::EntryShape* m_pShape = nullptr;  // the declaration: code, tag, children, specifications
  const char* m_pValues = nullptr;            // the first attribute value's byte
  CCompileUnit* m_pUnit = nullptr;
  uint32_t m_nEntryOffset = 0;
  uint32_t m_nFileOffset = 0;
  uint32_t m_nTag = 0;
  uint32_t m_nSequence = 0;
  CInfoTree* m_pScope = nullptr;  // on a root: the function of the current address
  mutable std::atomic<std::vector<_SAttrValue>*> m_pAttributes{nullptr};  // owned; GetAttributes, once asked
};

class SYMBASE_API CDebugInfo : public CEntrySection {
  friend class CSection;

 public:
  ~CDebugInfo() override;
  // The content read of every section; a failure gets this class's record and goes on as
  // CElfException.
  bool ReadContent(CElfFile* pElf) override;
  // Every unit: its header and its tree; false when there are no units or a value cannot be
  // shown (the other units are still written).
  bool Output(std::ostream& os) override;

  // Splits the content into units. No content is CParseException 0x07004001; a unit header that
  // does not fit, or a unit length that runs past the section, is 0x0700400A. Runs once: later
  // calls keep the units found first.
  void ParseUnit();
  void SetAbbrev(CDebugAbbrev* pAbbrev) { m_pAbbrev = pAbbrev; }
  // The string table that strp values index (not owned; its texts are read when asked for, so it
  // stays while the trees are used); without one a strp value fails with 0x07000003.
  void SetStringSection(CStringSection* pStrings) { m_pStringSection = pStrings; }
  // Builds every unit's tree. No abbreviation section is 0x07004008.
  bool Parse(CDebugAbbrev* pAbbrev);
  // Only checks that every unit's abbreviation table (of the section set by SetAbbrev) reads.
  bool Parse();
  std::vector<CCompileUnit>& GetUnits() { return m_vecUnits; }

 protected:
  CDebugInfo();
  explicit CDebugInfo(const _Elf32_Shdr& shdr);
  explicit CDebugInfo(const CSectionHeader& header);

 private:
  // Copies make an empty object.
  CDebugInfo(const CDebugInfo& other);
  void ParseTree(CCompileUnit& unit, uint32_t& nCounter);
  void PositionAbbrev(const CCompileUnit& unit, const char* pFunction);
  // The active abbreviation table's declarations as shapes, made once per table offset.
  void ShapeActiveTable(uint32_t nAbbrevOffset);
  void SkipAttribute(symbase::DwarfCursor& cursor, const CCompileUnit& unit, uint32_t nForm);

  CStringSection* m_pStringSection;  // the .debug_str table that strp values index
  CDebugAbbrev* m_pAbbrev;           // not owned
  std::vector<CCompileUnit> m_vecUnits;
  std::unique_ptr<symbase::EntryStore> m_pStore;  // the nodes and declarations of the trees
};
