/*
 * Sets and clears a software breakpoint through the probe; a repeat call does nothing, and a probe
 * exception returns false with m_bSet unchanged.
 */
#include "Breakpoint.h"

#include "UsbProbe.h"

bool CSoftBp::Set(CUsbProbe& probe) {
  if (m_bSet) return true;
  try {
    probe.ProbeSetSoftBp(*this);
  } catch (...) {
    return false;
  }
  m_bSet = true;
  return true;
}

bool CSoftBp::Clear(CUsbProbe& probe) {
  if (!m_bSet) return true;
  try {
    probe.ProbeClrSoftBp(*this);
  } catch (...) {
    return false;
  }
  m_bSet = false;
  return true;
}
