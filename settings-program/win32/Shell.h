// Opening a document with the program the shell has registered for it.
#pragma once

#include "settings-program/core/DialogViews.h"

namespace kq::win {

class CShell final : public settings::IShell {
public:
    void OpenDocument(const WString& path) override;
};

}  // namespace kq::win
