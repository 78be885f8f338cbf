#pragma once

#include "scan/wia/SaneWiaItems.h"

// The banded transfer of a device over SANE: a scan on the device's scanner thread, each page
// handed over as a bottom-up device-independent bitmap in bands of the scanner thread's read
// size, with a new-page message before each further page, then the end.
namespace folvane::sanewia {

std::shared_ptr<WiaDataTransfer> MakeSaneTransfer(std::shared_ptr<DeviceState> device,
                                                  std::shared_ptr<ItemState> item);

} // namespace folvane::sanewia
