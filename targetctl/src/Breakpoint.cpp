#include "Breakpoint.h"

#include "UsbProbe.h"
#include "symbase/BaseException.h"

bool CSoftBp::Set(CUsbProbe& probe) {
  if (m_bSet) return true;
  try {
    probe.ProbeSetSoftBp(*this);
  } catch (const CBaseException&) {
    return false;
  }
  m_bSet = true;
  return true;
}

bool CSoftBp::Clear(CUsbProbe& probe) {
  if (!m_bSet) return true;
  try {
    probe.ProbeClrSoftBp(*this);
  } catch (const CBaseException&) {
    return false;
  }
  m_bSet = false;
  return true;
}
