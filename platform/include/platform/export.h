// Export and calling-convention macros shared by the toolkit's libraries.
#pragma once

// Marks a function or class as part of a shared library's interface (everything else is hidden).
#define TK_EXPORT __attribute__((visibility("default")))

// The libraries' flat exports use the stdcall convention where one exists; on this platform
// there is a single calling convention and the macro is empty.
#define TK_STDCALL
