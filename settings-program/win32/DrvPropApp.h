// The settings program's application object: one global instance; its start-up
// guards against a second copy and runs the settings dialog, and the program
// ends when the dialog does.
#pragma once

#include "settings-program/win32/Framework.h"

namespace kq::win {

class CDrvPropApp final : public CWinAppBase {
public:
    // Always FALSE: there is no message loop of the program's own.
    BOOL InitInstance() override;
};

}  // namespace kq::win
