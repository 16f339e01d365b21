// The type model of variables: reference-counted CType objects that know a type's name, size and
// layout, turn target bytes into value texts and answer member queries (one level of a
// variable's tree at a time).
//
// Value texts come in two forms: into a string (FormatValue with a string) and into a caller
// buffer with its terminating zero (FormatValue with a character buffer, which must hold
// symbuf::kValueTextBytes bytes). Elements and members inside a list are always written in their
// string form.
//
// Reference counting: whoever keeps a pointer to a type takes a hold with Reference() and gives
// it back with Release(). Types live on the heap; when the last hold on a type is given back the
// type is destroyed together with every type it holds that nobody else holds, also when the types
// refer to each other in a cycle (a structure and a pointer to it): a graph that is held only from
// inside itself is freed as a whole. A type that is being destroyed refuses Reference(); attaching
// it fails with CParseException 0x07009000.
//
// The virtual slots of CType are part of the interface, in this order: destructor, Release,
// Reference, SeekType, GetTypeName, GetArraySize, HasChildren, IsPointer, QueryRelation,
// FormatValue (character form), FormatValue (string form), FindMember (character form),
// FindMember (string form), Output.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "platform/export.h"
#include "symbase/SymBaseApi.h"

class CVariable;
namespace symbase {
class TypeGraph;
}

// One level of a member path: a 1-based position (member number of a structure or union, element
// number + 1 of an array) and the selection one level deeper (null when this level is the item).
// The first record of a path stands for the variable itself; its index is not used.
struct _SMemberIndex {
  uint32_t nIndex;
  _SMemberIndex* pNext;
};

// Reads target data: space 0 is memory at nAddress, space 1 the core register whose DWARF number
// is nAddress (4 bytes). True when the bytes were read.
typedef bool(TK_STDCALL* PFN_READ_VARIABLE)(const uint8_t& nSpace, const uint32_t& nAddress, const uint32_t& nLength,
                                            char* pBuffer, void* pParam);
// Writes target data, in the same spaces.
typedef bool(TK_STDCALL* PFN_WRITE_VARIABLE)(const uint8_t& nSpace, const uint32_t& nAddress, const uint32_t& nLength,
                                             const char* pData, void* pParam);

class SYMBASE_API CType {
  friend class symbase::TypeGraph;

 public:
  // The text form of a value: 1 and 4 hexadecimal, 0, 2 and 3 decimal (binary and octal texts are
  // not provided); above 4 nothing is written and the result is true.
  enum EFormat { FORMAT_DEC = 0, FORMAT_HEX = 1, FORMAT_BIN = 2, FORMAT_OCT = 3, FORMAT_DEFAULT = 4 };

  virtual ~CType();
  // Gives back one hold; the type (and what only it holds) is destroyed with the last one.
  virtual bool Release();
  // Takes a hold; false when the type is being destroyed.
  virtual bool Reference();
  // This type or the first type it reaches (pointer and typedef targets, array elements, function
  // return types, member types in order) with that id, or null. Each type is looked at once.
  virtual CType* SeekType(const uint32_t& nID);
  virtual std::string GetTypeName();
  // The element count of an array, 0 for other types.
  virtual uint32_t GetArraySize();
  // Whether the host can expand a value of this type.
  virtual bool HasChildren() = 0;
  virtual bool IsPointer() = 0;
  // 0 for every type.
  virtual int QueryRelation(_SMemberIndex* pIndex) = 0;
  // The value text of the type's bytes at pData into pOut, with its terminating zero. The last
  // argument is not used.
  virtual bool FormatValue(char* pOut, const char* pData, EFormat eFormat, int nUnused) = 0;
  virtual bool FormatValue(std::string& strOut, const char* pData, EFormat eFormat) = 0;
  // One level of a member query (see Variable.h for the protocol): pData holds this level's
  // bytes; the result is the selected item's type, or null when a pointer cannot be followed.
  virtual CType* FindMember(char* pName, _SMemberIndex* pIndex, const uint8_t& nFormat, char* pSubName,
                            char* pSubType, char* pSubValue, int* pValid, char* pData, PFN_READ_VARIABLE fnRead,
                            void* pParam) = 0;
  virtual CType* FindMember(const std::string& strName, _SMemberIndex* pIndex, const uint8_t& nFormat,
                            std::string& strSubName, std::string& strSubType, std::string& strSubValue, char* pData,
                            PFN_READ_VARIABLE fnRead, void* pParam, int& nValid) = 0;
  // The declaration dump.
  virtual bool Output(std::ostream& os) = 0;

  void SetTypeName(const std::string& strName) { m_strName = strName; }
  void SetTypeSize(const uint32_t& nSize) { m_nSize = nSize; }
  uint32_t GetTypeSize() const { return m_nSize; }
  void SetBitSize(const uint32_t& nBits) { m_nBitSize = nBits; }
  uint32_t GetBitSize() const { return m_nBitSize; }
  void SetBitOff(const uint32_t& nBits) { m_nBitOff = nBits; }
  uint32_t GetBitOff() const { return m_nBitOff; }
  void SetTypeID(const uint32_t& nID) { m_nID = nID; }
  uint32_t GetTypeID() const { return m_nID; }
  void SetTypeAddr(const uint32_t& nAddr) { m_nTypeAddr = nAddr; }
  uint32_t GetTypeAddr() const { return m_nTypeAddr; }
  int GetRefCount() const { return m_nRefCount; }

 protected:
  explicit CType(const uint32_t& nID);
  CType(const uint32_t& nID, const std::string& strName, const uint32_t& nSize);
  // A copy holds nothing yet (count 0).
  CType(const CType& other);
  CType& operator=(const CType& other);

  // Takes a hold on pType for this type and returns it (null stays null); a refused hold is
  // CParseException 0x07009000.
  static CType* Hold(CType* pType);
  // Gives back this type's hold on pType (null allowed); nothing while this type is being
  // destroyed as part of a freed graph (the graph's holds are settled there).
  void Drop(CType* pType) const;

  int m_nRefCount;
  std::string m_strName;
  uint32_t m_nSize;
  uint32_t m_nID;        // section offset of the entry the type was built from
  uint32_t m_nTypeAddr;  // free slot
  uint32_t m_nBitSize;   // bit-field width, 0 when not a bit field
  uint32_t m_nBitOff;    // bits between the storage unit's most significant bit and the field
  bool m_bDying;         // being destroyed: refuses Reference()
};

// The slots 6 to 13 that every class of the family provides.
#define SYMBASE_TYPE_SLOTS                                                                                   \
  bool HasChildren() override;                                                                               \
  bool IsPointer() override;                                                                                 \
  int QueryRelation(_SMemberIndex* pIndex) override;                                                         \
  bool FormatValue(char* pOut, const char* pData, EFormat eFormat, int nUnused) override;                    \
  bool FormatValue(std::string& strOut, const char* pData, EFormat eFormat) override;                        \
  CType* FindMember(char* pName, _SMemberIndex* pIndex, const uint8_t& nFormat, char* pSubName, char* pSubType, \
                    char* pSubValue, int* pValid, char* pData, PFN_READ_VARIABLE fnRead, void* pParam) override; \
  CType* FindMember(const std::string& strName, _SMemberIndex* pIndex, const uint8_t& nFormat,                \
                    std::string& strSubName, std::string& strSubType, std::string& strSubValue, char* pData, \
                    PFN_READ_VARIABLE fnRead, void* pParam, int& nValid) override;                           \
  bool Output(std::ostream& os) override;

// A base type by its DWARF 2 encoding: 1 address, 2 boolean, 3 complex float, 4 float, 5 signed,
// 6 signed char, 7 unsigned, 8 unsigned char. Values are read within the type's size. An unsigned
// base type (7, 8) with a bit size is a bit field of a storage unit of its size (1, 2 or 4 bytes):
// its value is (unit << bit offset) >> (8 * size - bit size).
class SYMBASE_API CBaseType : public CType {
 public:
  // Encoding 4: "float", 4 bytes; 5: "int", 4 bytes; others: "" and 0.
  CBaseType(const uint32_t& nID, const uint32_t& nEncoding);
  CBaseType(const CBaseType& other);
  CBaseType& operator=(const CBaseType& other);
  ~CBaseType() override;

  // FormatValue: encodings above 8 are CParseException 0x07005000.
  SYMBASE_TYPE_SLOTS

  uint32_t GetEncoding() const { return m_nEncoding; }

 private:
  bool Format(std::string& strOut, const char* pData, EFormat eFormat, bool bCharacterForm) const;

  uint32_t m_nEncoding;
};

class SYMBASE_API CPointerType : public CType {
  friend class symbase::TypeGraph;

 public:
  // Named "pointer", 4 bytes.
  CPointerType(const uint32_t& nID, CType* pTarget);
  CPointerType(const CPointerType& other);
  CPointerType& operator=(const CPointerType& other);
  ~CPointerType() override;

  // Holds the target (null allowed); the one held before is given back.
  void PointTo(CType* pTarget);
  CType* GetTarget() const { return m_pTarget; }

  SYMBASE_TYPE_SLOTS

 private:
  // The target's name and "*" ("void*" without a target).
  std::string TargetText() const;

  CType* m_pTarget;
};

class SYMBASE_API CArrayType : public CType {
  friend class symbase::TypeGraph;

 public:
  // Named "array", 0 bytes, no element.
  explicit CArrayType(const uint32_t& nID);
  CArrayType(const uint32_t& nID, CType* pElement, const int& nCount);
  CArrayType(const CArrayType& other);
  CArrayType& operator=(const CArrayType& other);
  ~CArrayType() override;

  // Holds the element type; the array takes the element's name and count x element size.
  void SetArrayType(CType* pElement);
  // Size = count x element size.
  void SetArraySize(const int& nCount);
  CType* GetElementType() const { return m_pElement; }

  std::string GetTypeName() override;
  uint32_t GetArraySize() override;
  SYMBASE_TYPE_SLOTS

 private:
  CType* m_pElement;
  int m_nCount;
};

class SYMBASE_API CDefineType : public CType {
  friend class symbase::TypeGraph;

 public:
  explicit CDefineType(const uint32_t& nID);
  CDefineType(const uint32_t& nID, CType* pTarget, const std::string& strEqName);
  CDefineType(const CDefineType& other);
  CDefineType& operator=(const CDefineType& other);
  ~CDefineType() override;

  // Holds the target and copies its name, size, bit size and bit offset.
  void SetType(CType* pTarget);
  // The typedef's own name.
  void SetEqName(const std::string& strEqName) { m_strEqName = strEqName; }
  CType* GetTarget() const { return m_pTarget; }

  std::string GetTypeName() override;
  SYMBASE_TYPE_SLOTS

 private:
  CType* m_pTarget;
  std::string m_strEqName;
};

class SYMBASE_API CFunType : public CType {
  friend class symbase::TypeGraph;

 public:
  // Named "function", 4 bytes (a function's value is its address).
  CFunType(const uint32_t& nID, CType* pReturn);
  CFunType(const uint32_t& nID, CType* pReturn, const std::vector<CType*>& vecParams);
  CFunType(const CFunType& other);
  CFunType& operator=(const CFunType& other);
  ~CFunType() override;

  void SetType(CType* pReturn);
  void AddParameter(CType* pParam);
  void AddParameter(const std::vector<CType*>& vecParams);
  CType* GetReturnType() const { return m_pReturn; }

  SYMBASE_TYPE_SLOTS

 private:
  CType* m_pReturn;
  std::vector<CType*> m_vecParams;
};

class SYMBASE_API CStructType : public CType {
  friend class symbase::TypeGraph;

 public:
  // One member: a type at an offset, or (variable flag set) a variable shown by name only.
  class SYMBASE_API CStructMember {
   public:
    std::string m_strName;
    CType* m_pType = nullptr;
    uint32_t m_nOffset = 0;  // bytes from the start of the structure
    bool m_bVariable = false;
    CVariable* m_pVariable = nullptr;  // not owned
  };

  explicit CStructType(const uint32_t& nID);
  CStructType(const uint32_t& nID, const std::string& strName, const uint32_t& nSize);
  CStructType(const CStructType& other);
  CStructType& operator=(const CStructType& other);
  ~CStructType() override;

  // Appends a member at an offset (the type is held).
  bool AddMember(const std::string& strName, CType* pType, const uint32_t& nOffset, const bool& bVariable);
  // Appends a member whose offset is a one-operation location expression of nValue bytes at
  // pExpression (addr gives 0; const1u to const4s, constu, consts and plus_uconst their operand),
  // or nValue itself without an expression. An expression that cannot be decoded appends nothing
  // and returns false.
  bool AddMember(const std::string& strName, CType* pType, const char* pExpression, const uint32_t& nValue,
                 const bool& bVariable);
  // Appends a variable member (the variable is not owned).
  bool AddMember(const std::string& strName, CVariable* pVariable);
  const std::vector<CStructMember*>& GetMembers() const { return m_vecMembers; }

  SYMBASE_TYPE_SLOTS

 private:
  void FreeMembers();

  std::vector<CStructMember*> m_vecMembers;  // owned records
};

class SYMBASE_API CEnumType : public CType {
 public:
  explicit CEnumType(const uint32_t& nID);
  CEnumType(const uint32_t& nID, const std::string& strName);
  CEnumType(const uint32_t& nID, const std::string& strName, const std::map<int, std::string>& mapEnumators);
  CEnumType(const CEnumType& other);
  CEnumType& operator=(const CEnumType& other);
  ~CEnumType() override;

  void AddEnumator(const int& nValue, const std::string& strName);
  void AddEnumator(const std::map<int, std::string>& mapEnumators);

  SYMBASE_TYPE_SLOTS

 private:
  std::map<int, std::string> m_mapEnumators;
};

class SYMBASE_API CUnionType : public CType {
  friend class symbase::TypeGraph;

 public:
  // One member; every member starts at offset 0.
  class SYMBASE_API CUnionMember {
   public:
    std::string m_strName;
    CType* m_pType = nullptr;
  };

  explicit CUnionType(const uint32_t& nID);
  CUnionType(const uint32_t& nID, const std::string& strName, const uint32_t& nSize);
  CUnionType(const CUnionType& other);
  CUnionType& operator=(const CUnionType& other);
  ~CUnionType() override;

  bool AddMember(const std::string& strName, CType* pType);
  const std::vector<CUnionMember*>& GetMembers() const { return m_vecMembers; }

  SYMBASE_TYPE_SLOTS

 private:
  void FreeMembers();

  std::vector<CUnionMember*> m_vecMembers;  // owned records
};
