#pragma once

namespace vorpel {

// Assembles the application and hands the main thread to its event loop.
// Does not return: the process ends when the application does.
[[noreturn]] void run();

}  // namespace vorpel
