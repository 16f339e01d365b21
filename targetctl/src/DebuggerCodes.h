// Codes of the debugger core (family 0x02): bits 23-12 name the operation, bits 11-0 the detail.
// Codes whose message is the text of CBaseException::GetErrInfoFromCode carry "None"; codes whose
// message is the failed check name it where they are raised.
#pragma once

#include <cstdint>

#include "symbase/ErrorCodes.h"

namespace dbg_err {

using symerr::SErrCode;

// Detail values.
inline constexpr uint32_t ER_STATUS_RUNNING = 0x001;
inline constexpr uint32_t ER_DETAIL_INVALIDATE_LINE = 0x005;
inline constexpr uint32_t ER_DETAIL_UNKNOW = 0x006;
inline constexpr uint32_t ER_DETAIL_NO_IMPLEMENT = 0x007;

// Start and restart.
inline constexpr SErrCode kNoBreakpointResource{0x02001000, "No Breakpoint resource"};
inline constexpr SErrCode kNoProgramEntry{0x02001002, "Cann't find program entry"};
inline constexpr uint32_t kStartEventFailed = 0x02001004;  // message: the failed check
// Run.
inline constexpr uint32_t kExcute = 0x02002000;  // ER_DEBUGGER_EXCUTE; message: GetErrInfoFromCode
inline constexpr SErrCode kExcuteRunning{0x02002001, "ER_DEBUGGER_EXCUTE|ER_STATUS_RUNNING"};
inline constexpr uint32_t kStopEventFailed = 0x02002004;  // message: the failed check
inline constexpr uint32_t kStepIntoTimeout = 0x02004004;  // message: the failed check
// Run to cursor and source steps.
inline constexpr uint32_t kRunCursor = 0x02005000;  // ER_DEBUGGER_SRC_RUNCURSOR
inline constexpr SErrCode kRunCursorRunning{0x02005001, "ER_DEBUGGER_SRC_RUNCURSOR|ER_STATUS_RUNNING"};
inline constexpr uint32_t kRunCursorEventFailed = 0x02005004;  // message: the failed check
inline constexpr SErrCode kRunCursorBadLine{0x02005005, "ER_DEBUGGER_SRC_RUNCURSOR|ER_DETAIL_INVALIDATE_LINE"};
inline constexpr uint32_t kStepToLine = 0x02008000;  // message: GetErrInfoFromCode
// Instruction step over.
inline constexpr SErrCode kInstStepOver{0x0200A000, "Instruction step over excute failed"};
inline constexpr uint32_t kInstOverEventFailed = 0x0200A004;  // message: the failed check
// Memory and registers, failures other than the probe's.
inline constexpr SErrCode kReadMemory{0x0200C006, "ER_DEBUGGER_READ_MEMORY|ER_DETAIL_UNKNOW"};
inline constexpr SErrCode kWriteMemory{0x0200D006, "ER_DEBUGGER_WRITE_MEMORY|ER_DETAIL_UNKNOW"};
inline constexpr SErrCode kReadCoreReg{0x0200E006, "ER_DEBUGGER_READ_COREREG|ER_DETAIL_UNKNOW"};
inline constexpr SErrCode kWriteCoreReg{0x0200F006, "ER_DEBUGGER_WRITE_COREREG|ER_DETAIL_UNKNOW"};
inline constexpr SErrCode kReadAuxReg{0x02010006, "ER_DEBUGGER_READ_AUXIREG|ER_DETAIL_UNKNOW"};
inline constexpr SErrCode kWriteAuxReg{0x02011006, "ER_DEBUGGER_WRITE_AUXIREG|ER_DETAIL_UNKNOW"};
inline constexpr SErrCode kReadMadiReg{0x02012007, "ER_DEBUGGER_READ_MADIREG|ER_DETAIL_NO_IMPLEMENT"};
inline constexpr SErrCode kWriteMadiReg{0x02013007, "ER_DEBUGGER_WRITE_MADIREG|ER_DETAIL_NO_IMPLEMENT"};
// Variables (the message is followed by the variable's name).
inline constexpr SErrCode kVariableMissing{0x02014000, "The query variable don't exist,strName="};
inline constexpr SErrCode kVariableReadFailed{0x02014000, "Read variable data error,strName="};
inline constexpr SErrCode kVariableNoIndex{0x02014000, "No variable index information appointment,strName="};
inline constexpr SErrCode kVariableWriteFailed{0x02014000, "Write variable data error,strName="};
// Results a worker thread leaves for the waiting call.
inline constexpr uint32_t kHaltedOtherwise = 0x02040002;
inline constexpr uint32_t kHaltedItself = 0x02040006;
inline constexpr uint32_t kBadRunState = 0x02040008;
// Variable callbacks.
inline constexpr SErrCode kBadSpaceRead{0x02046000, "Error resource type to read"};
inline constexpr SErrCode kBadSpaceWrite{0x02046000, "Error resource type to write"};
// Returned, never thrown.
inline constexpr uint32_t kBpNotMade = 0x02100000;
inline constexpr uint32_t kBpExists = 0x02102000;
inline constexpr uint32_t kBpMissing = 0x02103000;

// The source file name of the debugger core's error-path records and throws.
inline constexpr const char* kDebuggerFile = ".\\Debugger.cpp";

}  // namespace dbg_err
