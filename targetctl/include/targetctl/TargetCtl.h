// TargetCtl: the debugger back end. A host finds the USB JTAG probes, opens a program as a
// project, connects a debugger to the target behind probe 0, and then starts, runs, halts and
// steps the program, sets breakpoints and reads and writes memory, registers and variables. The
// same library programs the chips' flash through the probe and through the module's in-system
// programming calls.
//
// Every export is a flat function with 32-bit arguments and a 32-bit result, except where a
// word carries a pointer or a handle: those are pointer-sized here (intptr_t), as are the words
// of _SDebugConfig and the variable handle slot of QueryVariable and WriteVariable.
//
// Results: 0 success; the export layer's codes below (family 0x1F); a code of a caught
// exception (families 0x01 to 0x07, 0xA0, see symbase/ErrorCodes.h and the debugger codes); or a
// small code that one export documents.
//
// Exceptions. The exports catch only the failures of the layer they call (the debugger's
// CDebugException, the project's CProjectException, memory exhaustion); other failures leave the
// exported call as C++ exceptions of SymBase's family: probe failures as CProbeException (from
// the debugger operations and from the raw-probe exports whose names end in 2), OpenProject of a
// file that cannot be opened as CProjectException. Callers catch CBaseException
// (symbase/BaseException.h) around them; TargetCtl and its callers use the same compiler and
// C++ run-time.
//
// Call log. With LogFlag = 1 in section [KTIDE_DEBUG] of "ApiDLL.ini" in the host folder
// (platform::host_folder(): the folder of the host program, or TOOLKIT_HOST_DIR), the exports of
// devices, connections, projects, variables, breakpoints, run control and data access write an
// entry line and an exit line to "ApiDLL_yymmdd.txt" in the log folder: TOOLKIT_LOG_DIR, else
// "toolkit/log" in the user's data folder ($XDG_DATA_HOME, else ~/.local/share). The folder is
// never created: without it no line is written. Each line is "\n[yymmdd hhmmss]: " and the
// message, so a file starts with an empty line. Numbers print in decimal, addresses and codes as
// 0x%08x, pointers as 0x%08 PRIxPTR, a null pointer as "(null)"; output text buffers print only
// up to their documented size, and an output the export did not write prints as on entry. A
// message holds at most 4104 characters (longer ones are cut). The settings file is read when the
// library is loaded and unloaded and when a worker thread of TargetCtl starts and ends; threads
// of the host are not seen (IDE_SetLog keeps file and flag in step).
//
// Failures of the caught families rewrite "debug.exp" in the host folder with the newest error
// stack: the head line, then one line per error-path record; the export's own record names the
// file "TargetCtl", the function "UINT <export>" and the failed call as this library's source
// writes it.
//
// Ids. nDevID, nPrjID and nDebugID come from three ordered maps: a new id is the number of
// entries plus one, or the next free number above it; 0 is never an id. The maps are shared by
// all threads under one lock, held only to find or change an entry. A project a registered
// debugger uses cannot be closed (TC_PROJECT_IN_USE); disconnect the debugger first. A project
// closed while a query by its id, or a disconnected debugger's last call, still uses it goes
// when that use ends.
//
// Threads. The exports of one debug connection are called from one host thread at a time; a run
// call blocks while a worker thread of TargetCtl polls the target, and meanwhile the host may call
// Stop, AddSourceBp/AddDasmBp and DisconnectDebug. DisconnectDebug stops and joins the connection's
// workers, wakes a call blocked on them with its run code (0x02001000 start and restart, 0x02002000
// run and source steps, 0x0200A000 instruction step over) and waits for the calls inside the
// connection to leave it, except a call that is in the host's own code (the download's progress
// callback, a message box): that call leaves when the host returns, its download ended, and the
// connection goes with it; it sends no further probe request and returns the disconnect's code
// (Start: 0x0500E000), also after a Stop. A Stop ends the run calls under way when it is given,
// whatever they are doing then (a run, a search for a line, their first step), with the target
// halted; with none under way it halts a target a timed-out call left running. A pause shows its
// line: where the Stop's halt leaves the target inside a function at no row of the line table, the
// call goes on to the next row by single steps, at most 300, and returns that row's file and line
// (Start and Restart too, with 0); with no row within reach it returns file "" and line 0 (Start
// and Restart: 0x02001000). A Stop given after the halt ends that search at once. A run call the
// host starts after Stop returned never sees it. The download's progress callback, and a message
// box the library shows, run with no lock of this library held: they may hand their work to another
// host thread that calls the exports, and wait for it. Opening and halting the probe (ConnectDebug)
// holds up no other connection's calls. Disconnecting leaves breakpoints that are in target memory
// at that moment (only possible while the target runs) where they are.
//
// Unloading the library stops and joins every connection's workers and waits for the calls
// inside them, then lets go of the open projects and the connections (a project goes with the
// last connection that uses it), then closes the probes that OpenDevice opened. The probe
// connection of ConnectDebug and of the raw-probe exports stays open until CloseDevice.
#pragma once

#include <stdint.h>

#include "formatted_dat.h"           // _NameSections, _RegCell
#include "platform/export.h"
#include "symbase/VariableType.h"    // _SMemberIndex

// ---- Result codes of the export layer ----
#define TC_PROBE_NOT_OPENED 0x1F001000u   // probe 0 did not open or did not halt (ConnectDebug)
#define TC_NO_PROJECT 0x1F002000u         // no project with this nPrjID
#define TC_NO_DEBUGGER 0x1F003000u        // no debug connection with this nDebugID
#define TC_NULL_ELF_PATH 0x1F004000u      // null ELF path (OpenProject, GetCodeSize, GetVeskCodeSize)
#define TC_BP_REQUEST_PENDING 0x1F005000u // a breakpoint request already waits while the target runs
#define TC_PROJECT_IN_USE 0x1F006000u     // CloseProject: a registered debugger uses the project
#define TC_START_NO_DEBUGGER 0x02045000u  // Start, Restart: no debug connection with this nDebugID
#define TC_ADDRESS_HAS_LINE 0x02000100u   // AddDasmBp, DelDasmBp: the address belongs to a source line
#define TC_OUT_OF_MEMORY 0xA0001000u      // memory exhausted creating the debugger or the project

// ---- Records ----

// A probe as the device search found it (fields in this order, natural alignment).
typedef struct _SDevInfo {
  uint32_t index;     // probe number as JtagPod counts them, from 0
  const char* model;  // "Zo600"; "Unknow" for a record not in the list (constant text)
  const char* name;   // "Tarnwell Zo600 Probe"; "Unknow" (constant text)
  uint32_t kind;      // 1: USB JTAG probe
  uint32_t state;     // 2 found, not opened; 1 opened by OpenDevice; 3 not in the list or open failed
} _SDevInfo;

#define TC_DEV_KIND_USB_JTAG 1u
#define TC_DEV_STATE_OPENED 1u
#define TC_DEV_STATE_FOUND 2u
#define TC_DEV_STATE_ABSENT 3u

// Download progress: percent, total bytes, the text "Downloading" and its length 11.
typedef bool(TK_STDCALL* TC_PFN_PROGRESS)(uint32_t nPercent, uint32_t nTotal, const char* pText, uint32_t nTextLen);
// The host's query callback; nothing in TargetCtl calls it.
typedef bool(TK_STDCALL* TC_PFN_HOST_QUERY)(uint32_t a, uint32_t b);

// The host's callbacks, handed over by PrepareDebug (five pointer-sized words in this order).
typedef struct _SDebugConfig {
  intptr_t nHostCallback0;  // kept; nothing calls it
  intptr_t pfnProgress;     // TC_PFN_PROGRESS or 0
  intptr_t nCleared;        // set to 0 by PrepareDebug
  intptr_t pfnHostQuery;    // TC_PFN_HOST_QUERY or 0
  intptr_t nHostCallback4;  // kept; nothing calls it
} _SDebugConfig;
static_assert(sizeof(_SDebugConfig) == 5 * sizeof(intptr_t), "five pointer-sized words, nothing between them");

// Host buffer sizes the exports rely on (SymBase's bounds): a source file name 260 bytes; a
// variable's sub-name and sub-type 256 bytes, its value text 1025 bytes; a name list at most 512
// buffers of 256 bytes.
#define TC_FILE_TEXT_BYTES 260u
#define TC_NAME_TEXT_BYTES 256u
#define TC_VALUE_TEXT_BYTES 1025u
#define TC_MAX_NAME_COUNT 512

#define TC_API extern "C" TK_EXPORT

// ---- Settings and call log ----
TC_API uint32_t TK_STDCALL IDE_SetLog(int flag);
TC_API uint32_t TK_STDCALL IDE_GetLog(int* flag);

// ---- Devices and the debug connection ----
TC_API uint32_t TK_STDCALL SearchValidDeviceNum(int nType, int* Num);
TC_API uint32_t TK_STDCALL QueryValidDeviceInfo(_SDevInfo* pDevInfo, int nNum);
TC_API uint32_t TK_STDCALL OpenDevice(_SDevInfo* pDevInfo, int* nDevID);
TC_API uint32_t TK_STDCALL CloseDevice(int nDevID);
TC_API uint32_t TK_STDCALL ConnectDebug(int nDevID, int nPrjID, int* nDebugID, int nType);
TC_API uint32_t TK_STDCALL QuickDebug(char* pStrProject, int* nDevID, int* nPrjID, int* nDebugID);
TC_API uint32_t TK_STDCALL DisconnectDebug(int nDebugID);
TC_API uint32_t TK_STDCALL PrepareDebug(_SDebugConfig* pConfig);
TC_API uint32_t TK_STDCALL TestConnection(int nDebugID);
TC_API uint32_t TK_STDCALL ClearException(intptr_t nUnused);
TC_API uint32_t TK_STDCALL SetChipInfo(intptr_t nUnused);  // the same function as ClearException

// ---- Projects, variables, source and disassembly ----
TC_API uint32_t TK_STDCALL OpenProject(char* pStrProject, int* nPrjID);
TC_API uint32_t TK_STDCALL CloseProject(int nPrjID);
// The variable exports work at the debug connection's stop address and answer 1 (writing
// nothing) while the target runs or starts; WriteVariable also for a format other than 0
// (decimal) and 1 (hexadecimal, an optional "0x") and for a value text that does not parse.
// *pParam is the variable's handle: handed back unchanged, the next query reuses the variable
// without reading it again. The member texts fill pSubName and pSubType (TC_NAME_TEXT_BYTES
// each) and pSubValue (TC_VALUE_TEXT_BYTES).
TC_API uint32_t TK_STDCALL QueryVariable(int nDebugID, char* pName, _SMemberIndex* pIndex, uint8_t nFormat,
                                         char* pSubName, char* pSubType, char* pSubValue, int* pValidate,
                                         intptr_t* pParam);
TC_API uint32_t TK_STDCALL WriteVariable(int nDebugID, char* pName, _SMemberIndex* pIndex, uint8_t nFormat,
                                         char* pSubName, char* pSubType, char* pSubValue, intptr_t* pParam);
// Names visible at the stop address, one per buffer of TC_NAME_TEXT_BYTES bytes (zero-filled by
// the caller, no terminating zero written), at most TC_MAX_NAME_COUNT. Two passes: a null pName
// gives only the count in nSize. Auto: the function's locals, then the unit's globals. A
// nonzero result (1: the local query failed, 2: the global one) leaves nSize as it was.
TC_API uint32_t TK_STDCALL QueryAutoVariable(int nDebugID, char** pName, int* nSize);
TC_API uint32_t TK_STDCALL QueryLocalVariable(int nDebugID, char** pName, int* nSize);
TC_API uint32_t TK_STDCALL QueryGSVariable(int nDebugID, char** pName, int* nSize);
TC_API uint32_t TK_STDCALL GetDasmFromSource(int nDebugID, int nPrjID, char* pStrFile, int nLine,
                                             uint32_t* nStartAddr, uint32_t* nEndAddr);
TC_API uint32_t TK_STDCALL GetDasmFromSourceEx1(int nDebugID, int nPrjID, char* pStrFile, int nLine,
                                                uint32_t* nStartAddr, uint32_t* nEndAddr);
TC_API uint32_t TK_STDCALL GetDasmFromSourceEx2(int nDebugID, int nPrjID, char* pStrFile, int nLine,
                                                uint32_t* nStartAddr, uint32_t* nEndAddr);
// The source file (cut at TC_FILE_TEXT_BYTES - 1 characters, terminated) and line of an address.
TC_API uint32_t TK_STDCALL GetSourceFromDasm(int nDebugID, int nPrjID, uint32_t nAddr, char* pSrcFile, int* nLine);
TC_API uint32_t TK_STDCALL DisassemblyPrjToFile(int nDebugID, int nPrjID, char* pDasmName);
// DisassemblyPrjToMem: 1 for a null pBuf (nothing written).
TC_API uint32_t TK_STDCALL DisassemblyPrjToMem(int nDebugID, int nPrjID, void* pBuf, uint32_t nStart, uint32_t nEnd);
TC_API uint32_t TK_STDCALL GetCodeSize(char* pStrElf, uint32_t* CodeSize, uint32_t* DataSize);
TC_API uint32_t TK_STDCALL GetVeskCodeSize(char* pStrElf, uint32_t* CodeSize, uint32_t* DataSize);
// The 32-bit word of a password text: byte k (k = 0 lowest) is (K[k] + T[2k] + T[2k+1]) mod 256,
// from the text's first eight characters T (a shorter text counts as padded with zero bytes, a
// null text as empty) and the four letters K of the setting PasswordKey in [KTIDE_DEBUG] of
// "ApiDLL.ini" (four upper-case letters A-Z; anything else gives TC_PASSWORD_KEY_DEFAULT). 0;
// no log lines.
#define TC_PASSWORD_KEY_DEFAULT "VESK"
TC_API uint32_t TK_STDCALL Qm_Password2DWORD(char* text, uint32_t* word);
TC_API uint32_t TK_STDCALL TraceReisters(int nDebugID, int bTrace);
TC_API uint32_t TK_STDCALL SetPrintBuffer(int nDebugID, uint32_t nAddr, uint32_t nLen);

// ---- Breakpoints ----
TC_API uint32_t TK_STDCALL AddSourceBp(int nDebugID, char* pFileName, int nLine, void* pBpData);
TC_API uint32_t TK_STDCALL DelSourceBp(int nDebugID, char* pFileName, int nLine);
TC_API uint32_t TK_STDCALL DisableSourceBp(int nDebugID, char* pFileName, int nLine);
TC_API uint32_t TK_STDCALL EnableSourceBp(int nDebugID, char* pFileName, int nLine);
TC_API uint32_t TK_STDCALL DisableAllSourceBp(int nDebugID);
TC_API uint32_t TK_STDCALL EnableAllSourceBp(int nDebugID);
TC_API uint32_t TK_STDCALL DeleteAllSourceBp(int nDebugID);
TC_API uint32_t TK_STDCALL ViewAllBp(int nDebugID, void* pBpData, int* Num);
TC_API uint32_t TK_STDCALL AddDasmBp(int nDebugID, uint32_t nAddr, void* pBpData);
TC_API uint32_t TK_STDCALL DelDasmBp(int nDebugID, uint32_t nAddr);
TC_API uint32_t TK_STDCALL EnableDasmBp(int nDebugID, uint32_t nAddr);
TC_API uint32_t TK_STDCALL DisableDasmBp(int nDebugID, uint32_t nAddr);
TC_API uint32_t TK_STDCALL DelAllDasmBp(int nDebugID);
TC_API uint32_t TK_STDCALL EnableAllDasmBp(int nDebugID);
TC_API uint32_t TK_STDCALL DisableAllDasmBp(int nDebugID);

// ---- Run control ----
TC_API uint32_t TK_STDCALL Start(int nDebugID, char* pStrFile, int* Line, char* pEntry);
TC_API uint32_t TK_STDCALL Restart(int nDebugID, char* pStrFile, int* Line, char* pEntry);
TC_API uint32_t TK_STDCALL Excute(int nDebugID, char* pStopFile, int* StopLine, uint32_t* StopAddr);
TC_API uint32_t TK_STDCALL Stop(int nDebugID, int nWaitTime, char* pStopFile, int* StopLine, uint32_t* StopAddr);
TC_API uint32_t TK_STDCALL RunToCursor(int nDebugID, char* pRunFile, int nRunLine, char* pStopFile, int* StopLine,
                                       uint32_t* StopAddr);
TC_API uint32_t TK_STDCALL SourceStepInto(int nDebugID, char* pRunFile, int nRunLine, char* pStopFile, int* StopLine,
                                          uint32_t* StopAddr);
TC_API uint32_t TK_STDCALL SourceStepOver(int nDebugID, char* pRunFile, int nRunLine, char* pStopFile, int* StopLine,
                                          uint32_t* StopAddr);
TC_API uint32_t TK_STDCALL SourceStepOut(int nDebugID, char* pRunFile, int nRunLine, char* pStopFile, int* StopLine,
                                         uint32_t* StopAddr);
TC_API uint32_t TK_STDCALL InstStepInto(int nDebugID, uint32_t nRunAddr, uint32_t* StopAddr);
TC_API uint32_t TK_STDCALL InstStepOver(int nDebugID, uint32_t nRunAddr, uint32_t* StopAddr);

// ---- Memory and registers (nType: 0 memory, 1 core registers, 2 auxiliary registers) ----
TC_API uint32_t TK_STDCALL ReadMemory(int nDebugID, uint32_t nAddress, uint8_t* pBuf, uint32_t nLen, int nType);
TC_API uint32_t TK_STDCALL WriteMemory(int nDebugID, uint32_t nAddress, uint8_t* pBuf, uint32_t nLen, int nType);
TC_API uint32_t TK_STDCALL ReadMemory2(int nDebugID, uint32_t nAddress, uint8_t* pBuf, uint32_t nLen, int nType);
TC_API uint32_t TK_STDCALL WriteMemory2(int nDebugID, uint32_t nAddress, uint8_t* pBuf, uint32_t nLen, int nType);
TC_API uint32_t TK_STDCALL ReadCoreRegisters(int nDebugID, uint32_t* pReg, uint32_t nIndex);
TC_API uint32_t TK_STDCALL ReadAuxiRegisters(int nDebugID, uint32_t* pReg, uint32_t nIndex);
TC_API uint32_t TK_STDCALL ReadMADIRegisters(int nDebugID, uint32_t* pReg, uint32_t nIndex);
TC_API uint32_t TK_STDCALL ReadCoreRegisters2(int nDebugID, uint32_t* pReg, uint32_t nIndex);
TC_API uint32_t TK_STDCALL ReadAuxiRegisters2(int nDebugID, uint32_t* pReg, uint32_t nIndex);
TC_API uint32_t TK_STDCALL WriteCoreRegisters(int nDebugID, uint32_t nReg, uint32_t nIndex);
TC_API uint32_t TK_STDCALL WriteAuxiRegisters(int nDebugID, uint32_t nReg, uint32_t nIndex);
TC_API uint32_t TK_STDCALL WriteMADIRegisters(int nDebugID, uint32_t nReg, uint32_t nIndex);
TC_API uint32_t TK_STDCALL WriteCoreRegisters2(int nDebugID, uint32_t nReg, uint32_t nIndex);
TC_API uint32_t TK_STDCALL WriteAuxiRegisters2(int nDebugID, uint32_t nReg, uint32_t nIndex);

// ---- Chip settings (ChipConfig.xml) ----
// The chip list "ChipConfig.xml" in the host folder: the chips are the child elements of the first
// ChipClassifyList element of the document; TargetCtl finds a chip by the decimal text of its
// VeskType (IDE_AutoSetSFAddrEx) or DebugDockingCommand (IDE_AutoSetSFAddr) child element (the
// first chip of a number wins; a chip without the element has the number 0) and reads its
// FlashAddrBase, SQIAddrBase and, for type 108 or series 3008, SDRAM child elements as
// hexadecimal texts ("0x" optional). Results: 0 the bases are set; 1 no readable list, no such
// chip, or a FlashAddrBase that is missing or no hexadecimal text (after the box "please input a
// valid hex data!" when it holds a letter beyond f): nothing changes; 2 the list could not be read
// ("异常错误!" shown). A missing or invalid SQIAddrBase sets the SQI base to 0x88000000, a missing
// or invalid SDRAM keeps the SDRAM base. Texts longer than 259 characters read as invalid.
// IDE_GetFSAddr: 0x10001 for a null pointer. IDE_SetInitSdram: 1 for a null path or one longer
// than 259 characters (the old path stays).
TC_API uint32_t TK_STDCALL IDE_AutoSetSFAddrEx(int nChipType);
TC_API uint32_t TK_STDCALL IDE_AutoSetSFAddr(int nChipSeries);
TC_API uint32_t TK_STDCALL IDE_SetFSAddr(uint32_t nFlashBase, uint32_t nSqiBase);
TC_API uint32_t TK_STDCALL IDE_GetFSAddr(uint32_t* nFlashBase, uint32_t* nSqiBase);
TC_API uint32_t TK_STDCALL IDE_SetInitSdram(char* pPath);

// ---- Section selection ----
TC_API uint32_t TK_STDCALL GetSectionlist(char* pElfPath, _NameSections* pRecords, uint32_t* pCount, uint32_t nUnused);
// Does nothing; 0.
TC_API uint32_t TK_STDCALL SetSectionlist(intptr_t a, intptr_t b, intptr_t c);
// The number of records whose `valid` byte is nonzero; 0 for a null array or a count below 1.
TC_API uint32_t TK_STDCALL JudgeSelectNum(_NameSections* pRecords, int nCount);
TC_API uint32_t TK_STDCALL IDE_SaveSectionsSelInfo(char* pElfPath, _NameSections* pRecords, uint32_t nCount,
                                                   uint32_t nValue);
TC_API uint32_t TK_STDCALL IDE_ReadSectionsSelInfo(char* pElfPath, _NameSections* pRecords, uint32_t* pCount,
                                                   uint32_t* pValue);
// 1 when a selected record (nonzero `valid`) has exactly the name `pName` (compared within the
// record's 32 bytes); else 0, also for a null argument or a count of 0.
TC_API uint32_t TK_STDCALL IDE_JudgeSectionLS(_NameSections* pRecords, uint32_t nCount, char* pName);

// ---- Flash programming through the probe ----
TC_API uint32_t TK_STDCALL BurnData(char* pElfPath, int nType, int bRun);
TC_API uint32_t TK_STDCALL JClear(int nType);

// ---- In-system burning of FormattedDat images ----
// Burns through DevLink's programming calls; each burn opens and closes its device. Burns give 0
// burnt, 1 device not opened, 2 image not built or not whole (also a failure the burn did not
// expect, such as memory exhausted), 3 update failed, 4 nothing selected, 5 address query failed or
// chip mismatch, 6 cancelled; BurnSelect gives the update's own code when it is 16 or more, and
// J_Update418K the internal-flash update's own code. The builders give 0 or a negative code: -1 a
// bad path or cells (more than 255, or a null array with a count), before any file is created;
// -2 ElfExport cannot load the ELF file; -3 the ELF file cannot be read through the ELF model, or
// a section's bytes lie past the end of the file; -4 an output cannot be created or written (also
// a failure the builder did not expect); J_ARC_GetBurnBytesEx passes ElfExport's codes on. A
// builder that fails leaves no output behind. J_Update418K reads both images whole and checks them
// before the device is opened (a missing internal image, an invalid one, or a missing extra file:
// 2); without an SQI file there is no SQI image. Images are malloc'ed; J_ARC_Free frees them.
TC_API int TK_STDCALL BurnSelect(char* pElfPath, _NameSections* pRecords, int nCount, char runFlag, _RegCell* pCells,
                                 int nCellCount, int bConfirm);
TC_API int TK_STDCALL J_ARC_GetBurnBytes(char* pElfPath, void** pImage, uint32_t* pSize, _RegCell* pCells,
                                         int nCellCount, char* pOutPath, uint32_t nUnused);
TC_API int TK_STDCALL J_ARC_GetBurnBytesEx(char* pElfPath, void** pImage, uint32_t* pSize, _RegCell* pCells,
                                           int nCellCount, char* pOutPath, int nChipType);
TC_API int TK_STDCALL J_ARC_Free(void** pImage);
TC_API int TK_STDCALL J_ARC_Update(char* pElfPath, _RegCell* pCells, int nCellCount, int runFlag, int nChipType,
                                   int nPort, int nBaud);
TC_API int TK_STDCALL J_ARC_Clear(void);
TC_API int TK_STDCALL J_GetBurnData418K(char* pElfPath, char* pInnerPath, char* pSqiPath, _RegCell* pCells,
                                        int nCellCount);
TC_API int TK_STDCALL J_GetBurnData418KEx(char* pElfPath, char* pInnerPath, char* pSqiPath, _RegCell* pCells,
                                          int nCellCount);
TC_API int TK_STDCALL J_Update418K(char* pInnerPath, char* pSqiPath, char* pExtraPath, uint32_t nExtraAddr, int runFlag,
                                   char* pDevicePath, int bFullPath);
TC_API int TK_STDCALL J_Update418KEx(char* pElfPath, char* pExtraPath, uint32_t nExtraAddr, int bKeepFiles, int runFlag,
                                     char* pDevicePath, int bFullPath, _RegCell* pCells, int nCellCount);
TC_API int TK_STDCALL Qm_GetPathName(char* pOut, int nMode, char* pPath);
