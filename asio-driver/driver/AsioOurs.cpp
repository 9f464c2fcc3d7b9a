#include "asio-driver/driver/AsioOurs.h"

#include <cstring>
#include <new>

#include "asio-driver/com/Guid.h"
#include "asio-driver/diagnostics/DriverTrace.h"
#include "asio-driver/driver/SettingsLauncher.h"
#include "platform/DeviceIo.h"

namespace kq::asio {

using namespace kq::kqwdm;

namespace {

// Like strncpy with a count of size - 1 (the text, then zeros), then a zero
// in the last byte: the destination receives exactly size bytes.
void CopyPadded(char* destination, const char* source, std::size_t size) {
    std::size_t i = 0;
    for (; i + 1 < size && source[i] != '\0'; ++i) {
        destination[i] = source[i];
    }
    for (; i < size; ++i) {
        destination[i] = '\0';
    }
}

}  // namespace

AsioOurs::AsioOurs(IUnknown* outer) : com::CUnknown(outer), m_thread(this) {
    diag::OpenSession();  // the first driver object of the process looks at the log's switch
    if (!m_thread.DiscoverUnits()) {
        // Units that another program holds are there: say so rather than
        // that nothing is connected.
        CopyErrorMessage(m_thread.HeldElsewhere() ? kInUseMessage : kNoDeviceMessage);
        return;
    }
    AnnounceSet();
}

void AsioOurs::NoteDeviceInUse() {
    if (m_thread.HeldElsewhere()) {
        CopyErrorMessage(kInUseMessage);
    }
}

bool AsioOurs::LostAUnit() {
    if (!m_thread.UnitDroppedOut()) {
        return false;
    }
    CopyErrorMessage(kUnitGoneMessage);
    return true;
}

void AsioOurs::CopyErrorMessage(const char* text) { CopyPadded(m_errorMessage, text, sizeof m_errorMessage); }

void AsioOurs::AnnounceSet() {
    for (int p = 0; p < kUnitCount; ++p) {
        UnitRecord& unit = m_thread.m_units[p];
        if (m_thread.m_joined[p] != 1 || !unit.IsOpen()) {
            continue;
        }
        KQWDM_MIXED_FLAG mixed{};
        mixed.mixedFlag = static_cast<uint32_t>(unit.m_mixedFlag);
        plat::DeviceControl(unit.m_hDevice, IOCTL_KQWDM_SET_MIXED_FLAG, &mixed, sizeof mixed);
    }
    // Read once; the defaults stay when the master does not answer.
    plat::DeviceControl(m_thread.m_pMaster->m_hDevice, IOCTL_KQWDM_GET_SETTINGS, &m_settings, sizeof m_settings);
}

AsioOurs::~AsioOurs() {
    // As a host would end a session; both answer with an error code when
    // there is nothing to stop or dispose.
    StopAndDisposeForRelease();
    m_thread.CloseDeviceSet();
    diag::CloseSession();  // the last one ends the log's writer
}

HRESULT AsioOurs::InnerQueryInterface(REFIID riid, void** ppv) {
    if (com::SameGuid(riid, kAsioClassId)) {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        IASIO* face = this;
        *ppv = face;
        face->AddRef();
        return S_OK;
    }
    return com::CUnknown::InnerQueryInterface(riid, ppv);
}

ASIOBool AsioOurs::initUntraced() { return HasDeviceSet() ? ASIOTrue : ASIOFalse; }

void AsioOurs::getDriverName(char* name) {
    if (name != nullptr) {
        std::memcpy(name, kModelName, sizeof kModelName);
    }
}

int32_t AsioOurs::getDriverVersion() { return kDriverVersion; }

void AsioOurs::getErrorMessage(char* string) {
    if (string != nullptr) {
        CopyPadded(string, m_errorMessage, kErrorMessageBytes);
    }
}

ASIOError AsioOurs::controlPanel() {
    StartSettingsProgram(kIs32BitBuild);
    diag::Call("controlPanel() = ASE_OK");
    return ASE_OK;
}

com::INonDelegatingUnknown* CreateAsioOurs(IUnknown* outer, HRESULT* /*result*/) {
    try {
        return new (std::nothrow) AsioOurs(outer);
    } catch (...) {
        // Nothing may escape to the host; the factory answers E_OUTOFMEMORY.
        return nullptr;
    }
}

}  // namespace kq::asio
