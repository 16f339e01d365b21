// In-system burning: burn-data images of an ELF file go whole to a chip in update mode through
// DevLink's programming calls, into its internal flash and its SQI flash. The builders return
// negative codes, the burns small positive ones. These exports write no log lines.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "ChipList.h"
#include "ChipSettings.h"
#include "Exports.h"
#include "IspImages.h"
#include "devlink/devlink.h"
#include "platform/file_bytes.h"
#include "platform/paths.h"
#include "platform/pending_file.h"
#include "platform/prompt.h"
#include "platform/regular_file.h"
#include "platform/same_file.h"
#include "platform/whole_file.h"
#include "program_file.h"
#include "qm_elf_mngr.h"

using namespace tc;

namespace {

// Results of the burns.
constexpr int kBurnt = 0;
constexpr int kNoDevice = 1;
constexpr int kNoImage = 2;
constexpr int kUpdateFailed = 3;
constexpr int kNothingSelected = 4;
constexpr int kChipMismatch = 5;
constexpr int kCancelled = 6;

constexpr const char* kCaption = "温馨提示";

// An opened chip, closed when it goes out of scope.
class Device {
 public:
  Device() = default;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  ~Device() {
    if (h_) QV_CloseDevice(h_);
  }
  void** out() { return &h_; }
  void* get() const { return h_; }

 private:
  void* h_ = nullptr;
};

// The chip's code base (and SQI base): false when the query fails.
bool CodeAddress(const Device& device, uint32_t& code, uint32_t& sqi) {
  uint32_t third = 0;
  code = sqi = 0;
  return QV_GetCodeAddr(device.get(), &code, &sqi, &third) == 0;
}

// The bytes of the records of a burn-data image.
uint64_t RecordBytes(const std::vector<uint8_t>& image) {
  const formatted_dat::ReadResult read = formatted_dat::read(image);
  uint64_t total = 0;
  for (const formatted_dat::Record& r : read.image.records) total += r.size;
  return total;
}

// Runs an export's body; a failure it does not expect (memory exhausted) gives `unexpected`, so
// no exception leaves the export.
template <typename Body>
int Guarded(int unexpected, Body&& body) {
  try {
    return body();
  } catch (const std::exception&) {
    return unexpected;
  }
}

// Burns give "image not built", builders "output not created".
template <typename Body>
int Burn(Body&& body) {
  return Guarded(kNoImage, body);
}
template <typename Body>
int Build(Body&& body) {
  return Guarded(kImageNotCreated, body);
}

// A malloc'ed copy of `bytes` with `extra` zero bytes after them (J_ARC_Free frees it).
void* CopyOut(const std::vector<uint8_t>& bytes, std::size_t extra) {
  void* copy = std::calloc(bytes.size() + extra, 1);
  if (copy && !bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
  return copy;
}

bool HasElfExtension(const char* path) {
  const std::size_t length = std::strlen(path);
  if (length < 5) return false;
  std::string tail(path + length - 4);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".elf" || tail == ".out";
}

bool FileOpens(const char* path) {
  const int fd = platform::open_regular_file(path);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// A burn-data image read whole from `path`: nullopt when it does not read or is no whole image.
std::optional<std::vector<uint8_t>> ReadImage(const std::string& path, formatted_dat::ReadResult* parsed = nullptr) {
  std::optional<std::vector<uint8_t>> bytes = platform::read_file_bytes(path);
  if (!bytes) return std::nullopt;
  formatted_dat::ReadResult read = formatted_dat::read(*bytes);
  if (!read.ok()) return std::nullopt;
  if (parsed) *parsed = std::move(read);
  return bytes;
}

// The split images of an ELF file, written to innerPath and sqiPath. Both are written whole before
// either is put at its path, so a failed write leaves both paths as they were.
int WriteSplitImages(const std::vector<uint8_t>& inner, const std::vector<uint8_t>& sqi, const std::string& innerPath,
                     const std::string& sqiPath) {
  platform::PendingFile innerFile(innerPath), sqiFile(sqiPath);
  if (!innerFile.write(inner) || !sqiFile.write(sqi)) return kImageNotCreated;
  return innerFile.commit() && sqiFile.commit() ? 0 : kImageNotCreated;
}

// Whether a default image path (the caller named none) names the ELF file itself: the program
// is then kept and no image written.
bool DefaultNamesTheElf(const char* namedPath, const std::string& path, const char* elfPath) {
  return !namedPath && elfPath && platform::same_file(path, elfPath);
}

}  // namespace

TC_API int TK_STDCALL BurnSelect(char* pElfPath, _NameSections* pRecords, int nCount, char runFlag, _RegCell* pCells,
                                 int nCellCount, int bConfirm) {
  if (!pRecords || nCount < 1 || JudgeSelectNum(pRecords, nCount) == 0) return kNothingSelected;
  return Burn([&] {
    if (!pElfPath) return kNoImage;
    const std::string imagePath = BesidePath(pElfPath, formatted_dat::kExtension);
    // An ELF file named like its image (prog.dat, or a link to it) is kept, not burnt over.
    if (platform::same_file(imagePath, pElfPath)) return kNoImage;
    if (Pz_ExportDAT(pElfPath, pRecords, static_cast<unsigned>(nCount), pCells, nCellCount, imagePath.c_str(), 3,
                     nullptr) != 0)
      return kNoImage;
    // The image as written, read back before the chip is opened.
    const std::optional<std::vector<uint8_t>> image = ReadImage(imagePath);
    if (!image) return kNoImage;

    Device device;
    if (QV_OpenDevice(0, device.out()) != 0) return kNoDevice;
    uint32_t code = 0, sqi = 0;
    if (!CodeAddress(device, code, sqi)) return kChipMismatch;
    if (code != g_nFlashBase) {
      platform::message_box("芯片类型不匹配", kCaption);
      return kChipMismatch;
    }
    if (bConfirm) {
      const uint64_t size = RecordBytes(*image);
      char text[96];
      std::snprintf(text, sizeof text, "代码大小为 %d KB %d Bytes ", static_cast<int>(size / 1024),
                    static_cast<int>(size % 1024));
      if (platform::message_box(text, kCaption, platform::Buttons::OkCancel, platform::Icon::Exclamation) ==
          platform::Answer::Cancel)
        return kCancelled;
    }
    const int updated = QV_UpDate(device.get(), runFlag, image->data(), static_cast<uint32_t>(image->size()));
    if (updated == 0) return kBurnt;
    return updated >= 16 ? updated : kUpdateFailed;
  });
}

TC_API int TK_STDCALL J_ARC_GetBurnBytes(char* pElfPath, void** pImage, uint32_t* pSize, _RegCell* pCells,
                                         int nCellCount, char* pOutPath, uint32_t) {
  const std::string outPath = pOutPath ? pOutPath : kInnerImage;
  if (!pElfPath || !HasElfExtension(pElfPath) || !pImage || !pSize || !CellsFit(pCells, nCellCount))
    return kImageBadArgument;
  return Build([&] {
    if (DefaultNamesTheElf(pOutPath, outPath, pElfPath)) return kImageNotCreated;
    const elfexport::ProgramFile elf(pElfPath);
    if (!elf.IsOpen()) return kImageElfUnreadable;
    std::vector<uint8_t> image;
    if (const int built = BuildSectionImages(elf, pCells, nCellCount, image, nullptr); built != 0) return built;
    void* copy = CopyOut(image, 0);
    if (!copy) return kImageNotCreated;
    if (!platform::write_whole_file(outPath, image)) {
      std::free(copy);
      return kImageNotCreated;
    }
    std::free(*pImage);
    *pImage = copy;
    *pSize = static_cast<uint32_t>(image.size());
    return 0;
  });
}

TC_API int TK_STDCALL J_ARC_GetBurnBytesEx(char* pElfPath, void** pImage, uint32_t* pSize, _RegCell* pCells,
                                           int nCellCount, char* pOutPath, int nChipType) {
  if (!pElfPath || !pImage || !pSize || !CellsFit(pCells, nCellCount)) return kImageBadArgument;
  return Build([&] {
    // Without a path ElfExport writes beside the ELF file, the same path as here, and keeps an
    // ELF file that path names.
    const std::string outPath = pOutPath ? std::string(pOutPath) : BesidePath(pElfPath, formatted_dat::kExtension);
    IDE_AutoSetSFAddrEx(nChipType);
    // Listed and exported from one load, as Pz_GetBurnSecLs and Pz_ExportDAT would with their codes:
    // the records and their bytes are of one version of the file.
    CQmElfMngr elf;
    if (const unsigned loaded = elf.Qm_LoadELF(pElfPath); loaded != elfexport::kOk) return static_cast<int>(loaded);
    const std::vector<_NameSections> records = elfexport::BurnSections(*elf.Program(), g_nFlashBase);
    if (records.empty()) return static_cast<int>(elfexport::kNoSections);
    if (const unsigned exported = elf.Qm_ExportDAT(records.data(), static_cast<unsigned>(records.size()), pCells,
                                                   nCellCount, pOutPath, 2, nullptr);
        exported != elfexport::kOk)
      return static_cast<int>(exported);
    const std::optional<std::vector<uint8_t>> written = platform::read_file_bytes(outPath);
    if (!written) return kImageBadArgument;
    void* copy = CopyOut(*written, 4);
    if (!copy) return kImageNotCreated;
    *pImage = copy;
    *pSize = static_cast<uint32_t>(written->size());
    return 0;
  });
}

TC_API int TK_STDCALL J_ARC_Free(void** pImage) {
  if (pImage && *pImage) {
    std::free(*pImage);
    *pImage = nullptr;
  }
  return 0;
}

TC_API int TK_STDCALL J_ARC_Update(char* pElfPath, _RegCell* pCells, int nCellCount, int runFlag, int nChipType,
                                   int nPort, int nBaud) {
  return Burn([&] {
    if (nBaud < 9600) nBaud = 115200;
    Device device;
    const int opened = nPort == 0 ? QV_OpenDevice(0, device.out()) : QV_OpenCom(nPort, nBaud, device.out());
    if (opened != 0) return kNoDevice;
    if (QV_VfyVeskType(device.get(), nChipType) != 0) {
      platform::message_box("芯片类型不匹配!!!", "温馨提示*_*");
      return kChipMismatch;
    }
    void* image = nullptr;
    uint32_t size = 0;
    if (J_ARC_GetBurnBytesEx(pElfPath, &image, &size, pCells, nCellCount, nullptr, nChipType) != 0) return kNoImage;
    struct Free {
      void*& p;
      ~Free() { J_ARC_Free(&p); }
    } freeImage{image};
    uint32_t code = 0, sqi = 0;
    if (!CodeAddress(device, code, sqi)) return kChipMismatch;
    if (code != g_nFlashBase) {
      platform::message_box("芯片地址不匹配", kCaption);
      return kChipMismatch;
    }
    return QV_UpDate(device.get(), runFlag, static_cast<const uint8_t*>(image), size) == 0 ? kBurnt : kUpdateFailed;
  });
}

TC_API int TK_STDCALL J_ARC_Clear(void) {
  return Burn([&] {
    Device device;
    if (QV_OpenDevice(0, device.out()) != 0) return kNoDevice;
    const uint8_t clear[12] = {};
    return QV_UpDate(device.get(), 0, clear, sizeof clear) == 0 ? kBurnt : kUpdateFailed;
  });
}

TC_API int TK_STDCALL J_GetBurnData418K(char* pElfPath, char* pInnerPath, char* pSqiPath, _RegCell* pCells,
                                        int nCellCount) {
  if (!pElfPath || std::strlen(pElfPath) < 5 || !CellsFit(pCells, nCellCount)) return kImageBadArgument;
  return Build([&] {
    // The file that opens here is the one the images are made of.
    const elfexport::ProgramFile elf(pElfPath);
    if (!elf.IsOpen()) return kImageBadArgument;
    const std::string innerPath = pInnerPath ? std::string(pInnerPath) : HostFile(kInnerImage);
    const std::string sqiPath = pSqiPath ? std::string(pSqiPath) : HostFile(kSqiImage);
    if (DefaultNamesTheElf(pInnerPath, innerPath, pElfPath) || DefaultNamesTheElf(pSqiPath, sqiPath, pElfPath))
      return kImageNotCreated;
    std::vector<uint8_t> inner, sqi;
    if (const int built = BuildSectionImages(elf, pCells, nCellCount, inner, &sqi); built != 0) return built;
    return WriteSplitImages(inner, sqi, innerPath, sqiPath);
  });
}

TC_API int TK_STDCALL J_GetBurnData418KEx(char* pElfPath, char* pInnerPath, char* pSqiPath, _RegCell* pCells,
                                          int nCellCount) {
  if (!CellsFit(pCells, nCellCount)) return kImageBadArgument;
  return Build([&] {
    const std::string innerPath = pInnerPath ? std::string(pInnerPath) : HostFile(kInnerImage);
    const std::string sqiPath = pSqiPath ? std::string(pSqiPath) : HostFile(kSqiImage);
    if (DefaultNamesTheElf(pInnerPath, innerPath, pElfPath) || DefaultNamesTheElf(pSqiPath, sqiPath, pElfPath))
      return kImageNotCreated;
    CQmElfMngr loader;
    if (loader.Qm_LoadELF(pElfPath) != elfexport::kOk) return kImageNotLoadable;
    std::vector<uint8_t> inner, sqi;
    if (const int built = BuildListedImages(*loader.Program(), pCells, nCellCount, inner, sqi); built != 0)
      return built;
    return WriteSplitImages(inner, sqi, innerPath, sqiPath);
  });
}

TC_API int TK_STDCALL J_Update418K(char* pInnerPath, char* pSqiPath, char* pExtraPath, uint32_t nExtraAddr,
                                   int runFlag, char* pDevicePath, int bFullPath) {
  return Burn([&] {
    const std::string innerPath = pInnerPath ? std::string(pInnerPath) : HostFile(kInnerImage);
    const std::string sqiPath = pSqiPath ? std::string(pSqiPath) : HostFile(kSqiImage);

    // Both images are read and checked before the chip is opened: nothing is written unless both
    // are whole. Without an SQI file there is no SQI image.
    std::vector<uint8_t> sqi;
    if (FileOpens(sqiPath.c_str())) {
      formatted_dat::ReadResult parsed;
      std::optional<std::vector<uint8_t>> image = ReadImage(sqiPath, &parsed);
      if (!image) return kNoImage;
      sqi = std::move(*image);
      if (pExtraPath) {
        const std::optional<std::vector<uint8_t>> extra = platform::read_file_bytes(pExtraPath);
        if (!extra) return kNoImage;
        // The extra file becomes the last record, at the terminator the reader found.
        sqi.resize(parsed.image.terminator_offset);
        if (!extra->empty() && !formatted_dat::put_record(sqi, nExtraAddr, *extra)) return kNoImage;
        formatted_dat::put_terminator(sqi);
      }
    }
    const std::optional<std::vector<uint8_t>> inner = ReadImage(innerPath);
    if (!inner) return kNoImage;

    Device device;
    const int opened = !pDevicePath ? QV_OpenDevice(0, device.out())
                       : bFullPath  ? QV_OpenDeviceExFull(pDevicePath, device.out())
                                    : QV_OpenDeviceEx(pDevicePath, device.out());
    if (opened != 0) return kNoDevice;
    uint32_t code = 0, sqiBase = 0;
    if (!CodeAddress(device, code, sqiBase)) return kChipMismatch;
    if (code != g_nFlashBase || (sqiBase != 0 && sqiBase != g_nSqiBase)) {
      platform::message_box("芯片类型不匹配", kCaption);
      return kChipMismatch;
    }
    if (sqi.size() > formatted_dat::kEmptyImageSize &&
        QV_WriteSQIData(device.get(), sqi.data(), static_cast<uint32_t>(sqi.size())) != 0)
      return kUpdateFailed;
    return QV_UpDate(device.get(), runFlag, inner->data(), static_cast<uint32_t>(inner->size()));
  });
}

TC_API int TK_STDCALL J_Update418KEx(char* pElfPath, char* pExtraPath, uint32_t nExtraAddr, int bKeepFiles,
                                     int runFlag, char* pDevicePath, int bFullPath, _RegCell* pCells, int nCellCount) {
  if (const int built = J_GetBurnData418KEx(pElfPath, nullptr, nullptr, pCells, nCellCount); built != 0) return built;
  const int burnt = J_Update418K(nullptr, nullptr, pExtraPath, nExtraAddr, runFlag, pDevicePath, bFullPath);
  if (!bKeepFiles) {
    std::remove(HostFile(kInnerImage).c_str());
    std::remove(HostFile(kSqiImage).c_str());
  }
  return burnt;
}

TC_API int TK_STDCALL Qm_GetPathName(char* pOut, int nMode, char* pPath) {
  if (!pOut || nMode < 0 || nMode >= 4) return -1;
  const std::string path = pPath ? std::string(pPath) : platform::host_program();
  if (nMode == 0) {
    std::memcpy(pOut, path.c_str(), path.size() + 1);
    return 0;
  }
  std::string_view part = platform::file_name(path);
  if (nMode == 2) {
    part = platform::folder_of(path);
    if (!part.empty()) part.remove_suffix(1);  // the separator
  } else if (nMode == 3) {
    part = part.substr(0, part.rfind('.'));
  }
  // Without a NUL: callers pass a zero-filled buffer.
  if (!part.empty()) std::memcpy(pOut, part.data(), part.size());
  return 0;
}
