// Software breakpoints: the probe puts a breakpoint instruction at the address and hands back
// the word it replaced, which goes back when the breakpoint is cleared.
#pragma once

#include <cstdint>
#include <string>

class CUsbProbe;

// The halfword a breakpoint at addr occupies: the probe acts on address & ~1, so two addresses
// that differ only in bit 0 are one breakpoint.
constexpr uint32_t BpHalfword(uint32_t addr) { return addr & ~1u; }

class CBaseBp {
 public:
  CBaseBp() = default;
  explicit CBaseBp(const uint32_t& addr) : m_nAddr(addr) {}
  CBaseBp(const CBaseBp&) = delete;
  CBaseBp& operator=(const CBaseBp&) = delete;
  virtual ~CBaseBp() = default;

  virtual uint32_t GetNumber() { return 0; }
  virtual uint32_t GetSavedInst() { return 0; }
  virtual void SetSavedInst(const uint32_t&) {}
  virtual bool IsHardBp() = 0;
  virtual bool IsSoftBp() = 0;
  // Puts the breakpoint into target memory; false when the probe failed (never throws).
  virtual bool Set(CUsbProbe& probe) = 0;
  // Takes it out again; false when the probe failed, m_bSet then stays true (never throws).
  virtual bool Clear(CUsbProbe& probe) = 0;

  // Whether this breakpoint occupies the halfword of addr.
  bool At(uint32_t addr) const { return BpHalfword(m_nAddr) == BpHalfword(addr); }

  uint32_t m_nAddr = 0;
  std::string m_strFile;  // source file as the host gave it; empty for address breakpoints
  uint32_t m_nLine = 0;   // 0 for address breakpoints
  bool m_bEnable = false;
  bool m_bSourceBp = false;  // listed as a source-line breakpoint
  bool m_bDasmBp = false;    // listed as an address breakpoint
  bool m_bSet = false;       // the breakpoint instruction is in target memory now
};

class CSoftBp final : public CBaseBp {
 public:
  CSoftBp() = default;
  explicit CSoftBp(const uint32_t& addr) : CBaseBp(addr) {}

  uint32_t GetNumber() override { return 0; }
  uint32_t GetSavedInst() override { return m_nSavedInst; }
  void SetSavedInst(const uint32_t& inst) override { m_nSavedInst = inst; }
  bool IsHardBp() override { return false; }
  bool IsSoftBp() override { return true; }
  bool Set(CUsbProbe& probe) override;
  bool Clear(CUsbProbe& probe) override;

  uint32_t m_nSavedInst = 0;
};
