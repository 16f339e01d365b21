// The steps of the toolkit's main job. Each prints what it does and returns false on a failure.
#pragma once

#include <string>

// Lists the burnable sections of an ELF program linked in flash, exports them as burn data with
// one register cell into `work_folder`, and reads the file back.
bool run_burn_data_step(const std::string& elf_path, const std::string& work_folder);

// Enrolls a synthetic finger from frames of the simulated sensor and matches a new impression of it
// and one of another finger.
bool run_fingerprint_step();

// Plugs the simulated module (running the firmware's own command loop) into the device bus, opens
// it through DevLink and asks it for its device information.
bool run_module_step();

// Opens an ARC program with DWARF 2 as a debugger project (in `work_folder`) and shows where two of
// its functions lie and which source line each starts at.
bool run_debug_info_step(const std::string& elf_path, const std::string& work_folder);
