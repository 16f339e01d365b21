// The project's line maps, held compactly: address -> source location and source location ->
// address range, with the answers of the two ordered maps CLineMatrix::CopyToMap fills.
//
// File paths are held once each; every location key is the pair (base name, line) with the base
// name held once too, so a comparison never cuts a path. Rows are gathered in program order and
// sorted once (Seal): an address keeps the location of its last row, a location the address of
// its last row, as with the ordered maps.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "symbase/Location.h"
#include "symbase/SymBaseApi.h"

class SYMBASE_API CLineMap {
 public:
  // The text after the last '\\' or '/' of a path, or the whole path when it has none.
  static std::string_view BaseName(std::string_view strPath);

  // The id of a source path, the same for every row of that path.
  uint32_t InternFile(const std::string& strPath);
  // Room for this many more rows before the next seal.
  void Reserve(std::size_t nRows);
  // One row, in the order the line programs give them; it answers once sealed.
  void AddRow(uint32_t nAddress, uint32_t nFile, uint32_t nLine);
  // Sorts the rows added since the last seal in with those before; later rows win.
  void Seal();

  // The location of a row address; false when no row has that address.
  bool FindLocation(uint32_t nAddress, _SLocation& location) const;
  // The range of the location of that base name and line (the file's folder takes no part);
  // false when no row has it.
  bool FindRange(const std::string& strFile, uint32_t nLine, _SAddrRange& range) const;
  // The nearest line at or below nLine of that base name that has a row, with its range; false
  // when the file has no row at or below nLine.
  bool FindRangeAtOrBelow(const std::string& strFile, uint32_t nLine, uint32_t& nFound, _SAddrRange& range) const;
  // Sealed addresses and locations.
  std::size_t AddressCount() const { return m_vecByAddress.size(); }
  std::size_t LocationCount() const { return m_vecByLocation.size(); }

 private:
  struct Row {
    uint32_t nAddress;
    uint32_t nFile;  // path id
    uint32_t nLine;
  };
  struct Key {
    uint32_t nBase;  // base-name id
    uint32_t nLine;
    uint32_t nAddress;
  };
  static uint32_t Intern(std::string_view text, std::deque<std::string>& texts,
                         std::unordered_map<std::string_view, uint32_t>& ids);

  std::deque<std::string> m_paths;  // by path id; a deque keeps the views below valid
  std::unordered_map<std::string_view, uint32_t> m_pathIds;
  std::vector<uint32_t> m_vecPathBase;  // path id -> base-name id
  std::deque<std::string> m_bases;
  std::unordered_map<std::string_view, uint32_t> m_baseIds;
  std::vector<uint32_t> m_vecBaseRank;  // base-name id -> place in descending byte order

  std::vector<Row> m_vecPending;     // added since the last seal, in order
  std::vector<Row> m_vecByAddress;   // one per address, ascending
  std::vector<Key> m_vecByLocation;  // one per (base, line), in the key order of _SLocation
};
