// The parts of the explicit-convention test host, one per subject.
#pragma once

#include <string>

#include "tools/thiscallhost/AsioVtable.h"

namespace kq::thiscallhost {

// The class id text of the ASIO list entry (HKLM\SOFTWARE\ASIO\NAME, in the
// registry view of this process), or empty.
std::string FindClassId(const std::string& entryName);
// Creates the driver with the class id also as the interface id; null on
// failure, with the HRESULT in *result.
AsioObject* CreateDriver(const std::string& classIdText, HRESULT* result);
// Creating the class from a process that has no registration of it fails
// with REGDB_E_CLASSNOTREG; checks that and that the list entry is missing.
void CheckUnregistered(const std::string& entryName, const std::string& classIdText);

void CheckNoDeviceAnswers(AsioObject* driver);
// Every method with a device set; writes the deterministic answers.
void CheckDeviceAnswers(AsioObject* driver);
// Streams SWITCHES buffer switches with a distinct pattern on every output
// half and checks what comes back on the inputs of each of UNITS joined
// units in loopback, bit for bit.
void CheckLoopback(AsioObject* driver, int units, int switches);

// controlPanel starts the launcher, which starts the settings-program
// stand-in, which writes its command line into RECORD_FILE; checks and
// prints what it wrote.
void CheckControlPanelStart(AsioObject* driver, const std::string& recordFile, const std::string& expected);
// controlPanel finds no launcher: a message box with TEXT, closed by the host.
void CheckControlPanelMessage(AsioObject* driver, const std::string& text);

}  // namespace kq::thiscallhost
