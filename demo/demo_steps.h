// The steps of the toolkit's main job. Each prints what it does and returns false on a failure.
#pragma once

#include <string>

// Lists the burnable sections of an ELF program linked in flash, exports them as burn data with
// one register cell into `work_folder`, and reads the file back.
bool run_burn_data_step(const std::string& elf_path, const std::string& work_folder);

// Enrolls a synthetic finger from frames of the simulated sensor and matches a new impression of it
// and one of another finger.
bool run_fingerprint_step();
