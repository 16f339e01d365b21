// The export frame through the delivered library: the settings file and the call log, the
// error report "debug.exp", the id registries, the exports not built yet, load and unload.
#include <unistd.h>

#include <cinttypes>
#include <cstring>
#include <functional>

#include "bench.h"
#include "elf_writer.h"
#include "symbase/BaseException.h"

namespace tctest {
namespace {

using testsupport::ElfImage;
using testsupport::ElfSection;

// Each test starts with the library loaded: Bench::SetUp prepares the host folder and clock first,
// then Load brings the library in, so a test that must change what the library reads at load time
// has to Unload and Load again.
class Frame : public Bench {
 protected:
  void SetUp() override {
    Bench::SetUp();
    Load();
  }
  // A program that opens but does not parse: no symbol table ("Seciont not initlize,Name=.symtab"),
  // or a symbol table and .debug_info without .debug_line.
  std::string Unparsable(const std::string& name, bool withSymbols) {
    ElfImage image;
    image.entry = 0x90000000;
    // One code section at the entry holding two 16-bit words 0x78E0 (nop_s); flag 4 is the ELF
    // executable flag.
    image.sections.push_back({".text", testsupport::elf::SHT_PROGBITS, testsupport::elf::SHF_ALLOC | 4, 0x90000000,
                              {0xE0, 0x78, 0xE0, 0x78}});
    if (withSymbols) {
      // A single global function symbol "main" of 4 bytes at the entry (0x12 is global binding
      // with function type); the .debug_info of four zero bytes that follows is there only so the
      // parse gets past it and fails on .debug_line instead.
      auto [symtab, strtab] = testsupport::symbol_tables({{"main", 0x90000000, 4, 0x12, 0, 1}}, 3);
      image.sections.push_back(symtab);
      image.sections.push_back(strtab);
      image.sections.push_back({".debug_info", testsupport::elf::SHT_PROGBITS, 0, 0, {0, 0, 0, 0}});
    }
    const auto built = testsupport::build_elf(image);
    const std::filesystem::path path = host_ / name;
    // The built bytes are written as is under host_, the folder where the library also writes
    // "debug.exp".
    WriteText(path, std::string(built.bytes.begin(), built.bytes.end()));
    return path.string();
  }
};

TEST_F(Frame, ProjectIdsCountUpAndFreedNumbersComeBackByTheRule) {
  const std::string path = Program("flow");
  auto open = [&] {
    int id = -1;
    EXPECT_EQ(TC(OpenProject)(const_cast<char*>(path.c_str()), &id), 0u);
    return id;
  };
  // Ids start at 1 and count up while none is freed.
  EXPECT_EQ(open(), 1);
  EXPECT_EQ(open(), 2);
  EXPECT_EQ(open(), 3);
  EXPECT_EQ(TC(CloseProject)(2), 0u);
  // Trace of the rule: after closing 2, ids {1, 3} remain, so the first candidate is entries + 1 =
  // 3; it is taken, so the next, 4, is given.
  EXPECT_EQ(open(), 4) << "two entries: candidate 3 is taken, 4 is free";
  EXPECT_EQ(TC(CloseProject)(1), 0u);
  EXPECT_EQ(TC(CloseProject)(3), 0u);
  // Only {4} remains, so the candidate is 1 + 1 = 2, which is free.
  EXPECT_EQ(open(), 2) << "only 4 is left: candidate 2";
  // 3 is already closed and 0 was never given: both are unknown ids, not errors of the close
  // itself.
  EXPECT_EQ(TC(CloseProject)(3), TC_NO_PROJECT);
  EXPECT_EQ(TC(CloseProject)(0), TC_NO_PROJECT);
  // Opens and closes that succeed write no error report.
  EXPECT_FALSE(std::filesystem::exists(host_ / "debug.exp"));
}

TEST_F(Frame, OpenProjectOfANullPathAndOfAMissingFile) {
  int id = 77;
  // The sentinel 77 shows that a refused open leaves the output id untouched.
  EXPECT_EQ(TC(OpenProject)(nullptr, &id), TC_NULL_ELF_PATH);
  EXPECT_EQ(id, 77);
  // The constructor's exception is not the frame's to catch: it reaches the host.
  const std::string missing = (host_ / "missing.elf").string();
  EXPECT_THROW(TC(OpenProject)(const_cast<char*>(missing.c_str()), &id), CProjectException);
  EXPECT_EQ(id, 77);
  EXPECT_FALSE(std::filesystem::exists(host_ / "debug.exp"));
}

// "debug.exp" after two parse failures holds the second only, field by field: the head line
// (file, line, code in decimal, message), SymBase's records, then the export's own.
TEST_F(Frame, ParseFailuresAreCaughtReportedAndStillRegistered) {
  const std::string first = Unparsable("nosyms.elf", false);
  const std::string second = Unparsable("noline.elf", true);
  int id = 0;
  // The parse failure comes back as a result code, yet the project still takes id 1.
  EXPECT_EQ(TC(OpenProject)(const_cast<char*>(first.c_str()), &id), 0x03007000u);
  EXPECT_EQ(id, 1) << "registered despite the failure";
  const std::string report1 = ReadText(host_ / "debug.exp");
  EXPECT_NE(report1.find("Seciont not initlize,Name=.symtab"), std::string::npos);

  EXPECT_EQ(TC(OpenProject)(const_cast<char*>(second.c_str()), &id), 0x03007000u);
  EXPECT_EQ(id, 2);
  const std::vector<std::string> lines = Lines(ReadText(host_ / "debug.exp"));
  ASSERT_GE(lines.size(), 2u);
  // Splits on tabs: a line with no tab gives one field, and a trailing tab gives an empty last
  // field.
  auto fields = [](const std::string& line) {
    std::vector<std::string> f;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      f.push_back(line.substr(start, tab - start));
    f.push_back(line.substr(start));
    return f;
  };
  // Only digits, at least one, and a value above zero, which rejects "0", signs and blanks.
  auto decimal = [](const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos && std::stoul(text) > 0;
  };
  // The head line's file field names the project manager's source, and its code field holds
  // 0x03007000 in decimal.
  const auto head = fields(lines.front());
  ASSERT_EQ(head.size(), 4u);
  EXPECT_NE(head[0].find("ProjectMngr"), std::string::npos) << head[0];
  EXPECT_TRUE(decimal(head[1])) << head[1];
  EXPECT_EQ(head[2], std::to_string(0x03007000u));
  EXPECT_EQ(head[3], "Seciont not initlize,Name=.debug_line");
  // The last line is the export's own record, after any SymBase records.
  const auto own = fields(lines.back());
  ASSERT_EQ(own.size(), 4u);
  EXPECT_EQ(own[0], "TargetCtl");
  EXPECT_TRUE(decimal(own[1])) << own[1];
  EXPECT_EQ(own[2], "project->ParseObject()");
  EXPECT_EQ(own[3], "UINT OpenProject");
  // The records between head and tail are SymBase's; each must have four fields with a decimal
  // line number.
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    const auto record = fields(lines[i]);
    ASSERT_EQ(record.size(), 4u) << lines[i];
    EXPECT_TRUE(decimal(record[1])) << lines[i];
  }
  EXPECT_EQ(TC(CloseProject)(1), 0u);
  EXPECT_EQ(TC(CloseProject)(2), 0u);
}

TEST_F(Frame, LogFlagZeroWritesNothingAndSetLogKeepsFileAndFlagInStep) {
  int flag = -1;
  // With no settings file the flag reads 0, and a call then leaves the log folder empty.
  EXPECT_EQ(TC(IDE_GetLog)(&flag), 0u);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(TC(CloseDevice)(5), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(logs_));

  EXPECT_EQ(TC(IDE_SetLog)(1), 0u);
  // SetLog writes the whole settings file, section and key, so the flag and the file agree.
  EXPECT_EQ(ReadText(host_ / "ApiDLL.ini"), "[KTIDE_DEBUG]\nLogFlag=1\n");
  EXPECT_EQ(TC(IDE_GetLog)(&flag), 0u);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(TC(CloseDevice)(5), 0u);
  std::tm t{};
  const std::time_t now = StartTime();
  localtime_r(&now, &t);
  // The clock does not move during the call, so both lines carry the start stamp; each call's
  // entry opens with an empty line.
  EXPECT_EQ(ReadText(LogName(t)), "\n[" + Stamp(t) + "]: enter CloseDevice(); nDevID=5\n[" + Stamp(t) +
                                      "]: leave CloseDevice(); nRes=0x00000000\n");
}

TEST_F(Frame, SettingsFileIsReadWhenTheLibraryLoads) {
  Unload();
  // Section and key in another case, with spaces around '=', are still read when the library
  // loads.
  WriteText(host_ / "ApiDLL.ini", "[ktide_debug]\nlogflag = 1\n");
  Load();
  int flag = 0;
  EXPECT_EQ(TC(IDE_GetLog)(&flag), 0u);
  EXPECT_EQ(flag, 1);
}

TEST_F(Frame, ADayRollOverStartsTheNextDaysFile) {
  EnableLog();
  EXPECT_EQ(TC(DisconnectDebug)(3), TC_NO_DEBUGGER);
  // The start time is 2 s before midnight, so the second call falls in the next day and lands in a
  // file of its own.
  clock_.advance_ms(2000);  // 00:00:00 of the next day
  EXPECT_EQ(TC(DisconnectDebug)(4), TC_NO_DEBUGGER);
  std::tm day1{}, day2{};
  const std::time_t t1 = StartTime(), t2 = StartTime() + 2;
  localtime_r(&t1, &day1);
  localtime_r(&t2, &day2);
  ASSERT_NE(LogName(day1), LogName(day2));
  EXPECT_EQ(ReadText(LogName(day1)), "\n[" + Stamp(day1) + "]: enter DisconnectDebug(); nDebugID=3\n[" + Stamp(day1) +
                                         "]: leave DisconnectDebug(); nRes=0x1f003000\n");
  EXPECT_EQ(ReadText(LogName(day2)), "\n[" + Stamp(day2) + "]: enter DisconnectDebug(); nDebugID=4\n[" + Stamp(day2) +
                                         "]: leave DisconnectDebug(); nRes=0x1f003000\n");
}

TEST_F(Frame, AMissingLogFolderIsNotCreatedAndTheLinesAreDropped) {
  EnableLog();
  const std::filesystem::path missing = host_ / "no-such-folder";
  // The library takes its log folder from this variable; the call still succeeds, and the folder
  // is not created.
  setenv("TOOLKIT_LOG_DIR", missing.c_str(), 1);
  EXPECT_EQ(TC(CloseDevice)(1), 0u);
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// The buffer dump of the memory exports, written by the frame's dump helper.
TEST_F(Frame, MemoryExportsDumpTheirBufferBounded) {
  EnableLog();
  uint8_t bytes[3] = {0x80, 0x7F, 0x00};
  // The enter line is followed by a tab-led dump of the buffer in upper-case hex, each byte
  // followed by a space.
  EXPECT_EQ(TC(WriteMemory)(1, 0x90001000, bytes, 3, 0), TC_NO_DEBUGGER);
  uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // Ten bytes are given, but the dump shows the first 8 only.
  EXPECT_EQ(TC(WriteMemory2)(1, 0x90001000, ten, 10, 0), 0u);
  // A null buffer prints as "(null)" with no dump line.
  EXPECT_EQ(TC(ReadMemory)(2, 0x90002000, nullptr, 4, 0), TC_NO_DEBUGGER);
  char ptr[32];
  // Formats the pointer as the log prints it: "0x", then at least 8 lower-case hex digits.
  std::snprintf(ptr, sizeof ptr, "0x%08" PRIxPTR, reinterpret_cast<uintptr_t>(bytes));
  char ptr10[32];
  std::snprintf(ptr10, sizeof ptr10, "0x%08" PRIxPTR, reinterpret_cast<uintptr_t>(ten));
  const std::string log = AllLogs();
  EXPECT_NE(log.find("]: enter WriteMemory(); nDebugID=1, nAddress=0x90001000, pBuf=" + std::string(ptr) +
                     ", nLen=3, nType=0\n\t*pBuf=80 7F 00 \n["),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("]: leave WriteMemory(); nRes=0x1f003000\n"), std::string::npos);
  EXPECT_NE(log.find("nLen=10, nType=0\n\t*pBuf=01 02 03 04 05 06 07 08 \n["), std::string::npos) << "8 bytes at most";
  EXPECT_NE(log.find("]: leave WriteMemory2(); nRes=0x00000000, pBuf=" + std::string(ptr10) + "\n"), std::string::npos);
  EXPECT_NE(log.find("]: enter ReadMemory(); nDebugID=2, nAddress=0x90002000, pBuf=(null), nLen=4, nType=0\n["),
            std::string::npos);
  EXPECT_NE(log.find("]: leave ReadMemory(); nRes=0x1f003000, pBuf=(null)\n"), std::string::npos);
}

// Host texts of any length are bounded; output buffers print up to their size only, null
// pointers as "(null)", and an output not written prints as on entry.
TEST_F(Frame, LogLinesAreBoundedAndReadOnlyWhatTheHostGave) {
  EnableLog();
  std::string longName(10000, 'n');
  EXPECT_EQ(TC(DelSourceBp)(1, longName.data(), 12), TC_NO_DEBUGGER);
  std::string log = AllLogs();
  const std::size_t enter = log.find("enter DelSourceBp");
  ASSERT_NE(enter, std::string::npos);
  const std::size_t end = log.find('\n', enter);
  // Measured from "enter DelSourceBp" to the newline, the 10000-character name is cut so that this
  // span is 4104 characters.
  EXPECT_EQ(end - enter, 4104u) << "the message is cut at 4104 characters";

  // 16 bytes past the documented size and no NUL anywhere: the log must stop at TC_FILE_TEXT_BYTES
  // characters, not read on to the end.
  char file[TC_FILE_TEXT_BYTES + 16];
  std::memset(file, 'F', sizeof file);  // no NUL within the buffer's documented 260 bytes
  int line = 42;
  EXPECT_EQ(TC(Start)(3, file, &line, nullptr), TC_START_NO_DEBUGGER);
  log = AllLogs();
  EXPECT_NE(log.find("]: enter Start(); nDebugID=3, Line=42,\n\t pStrFile=" + std::string(TC_FILE_TEXT_BYTES, 'F') +
                     ",\n\t pEntry=(null)\n["),
            std::string::npos)
      << log;
  // Start fails before writing its outputs, so its leave line shows Line and pStrFile as they were
  // on entry.
  EXPECT_NE(log.find("]: leave Start(); nRes=0x02045000, Line=42, pStrFile=" + std::string(TC_FILE_TEXT_BYTES, 'F') +
                     "\n"),
            std::string::npos);
  // All three output pointers are null; each prints as "(null)".
  EXPECT_EQ(TC(Excute)(3, nullptr, nullptr, nullptr), TC_NO_DEBUGGER);
  log = AllLogs();
  EXPECT_NE(log.find("]: enter Excute(); nDebug=3, StopLine=(null), StopAddr=(null),\n\t pStopFile=(null)\n["),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace tctest
