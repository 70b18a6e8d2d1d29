// The window's main-thread executor: Synchronize hands its method to the GUI thread's event loop.
#pragma once

namespace qt {

// Call on the GUI thread once a QApplication exists; later calls do nothing. The executor lives
// until the process ends, so a worker that reports late never reaches a freed object.
void InstallQtMainThreadExecutor();

} // namespace qt
