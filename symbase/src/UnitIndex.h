// The project's lookups over all units, made once from the units' trees: which units hold an
// address, and which units can answer a global variable of a name. They give the units the
// walks over every unit would give, in unit order.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class CInfoTree;

namespace symbase {

class UnitIndex {
 public:
  // The roots in unit order.
  explicit UnitIndex(std::vector<CInfoTree*> vecRoots);

  // The units whose HoldsAddress is true; when there are none, those whose GetFunctionRange
  // holds the address.
  std::vector<CInfoTree*> UnitsAt(uint32_t nAddress) const;
  // The units where FindGlobalVariable(strName) does not simply answer null: those with a direct
  // variable child of that name (GetEntryNameOr("")), and those with one whose names cannot be
  // read (the lookup fails there).
  std::vector<CInfoTree*> GlobalCandidates(const std::string& strName) const;

 private:
  // Address ranges [start, end), each of a unit; any of them may overlap.
  class Spans {
   public:
    void Add(uint32_t nStart, uint32_t nEnd, uint32_t nUnit);
    void Seal();
    // The units of the ranges that hold the address, ascending, once each.
    std::vector<uint32_t> UnitsAt(uint32_t nAddress) const;

   private:
    struct Span {
      uint32_t nStart, nEnd, nUnit;
    };
    std::vector<Span> m_vecSpans;      // by start
    std::vector<uint32_t> m_vecMaxEnd;  // the largest end of the spans up to each one
  };
  std::vector<CInfoTree*> Roots(const std::vector<uint32_t>& vecUnits) const;

  std::vector<CInfoTree*> m_vecRoots;
  Spans m_holding;    // a unit's own range, or its functions' when it has none
  Spans m_functions;  // the functions GetFunctionRange can answer with
  std::unordered_map<std::string, std::vector<uint32_t>> m_mapGlobals;  // name -> units, ascending
  std::vector<uint32_t> m_vecUnreadable;  // units with a variable child whose name cannot be read
};

}  // namespace symbase
