/*
 * Reads a simulated device's shared region from a process that is not that device, reporting its
 * clock and units as the device itself would. Open turns a scenario file into the name the default
 * port shares it under and passes it to OpenName, which accepts the region only when it is filled
 * in, has the current layout, is not retired and has an attachment whose process still runs. Clock
 * and Unit copy under the region's lock, then release it before asking whether the owning
 * processes are alive, and treat what an ended owner held as let go.
 */
#include "simulated-device/SharedDeviceView.h"

#include <new>

#include "simulated-device/Scenario.h"
#include "simulated-device/SharedStateName.h"

namespace kq::sim {

std::unique_ptr<SharedDeviceView> SharedDeviceView::Open(const std::string& scenarioPath) {
    Scenario scenario;
    std::string error;
    // The parse message is dropped: a file that cannot be read or parsed simply gives null.
    if (!LoadScenarioFile(scenarioPath, scenario, error)) {
        return nullptr;
    }
    // The same naming the default port applies, so a scenario that names no shared state gets its
    // file's name, and one that says `private` stays private and is refused just below.
    ShareStateByFile(scenario, scenarioPath);
    if (!SharesState(scenario)) {
        return nullptr;
    }
    return OpenName(scenario.sharedState);
}

std::unique_ptr<SharedDeviceView> SharedDeviceView::OpenName(const std::string& sharedStateName) {
    std::unique_ptr<SharedDeviceView> view(new (std::nothrow) SharedDeviceView());
    // With nothrow new, a failed allocation gives null like every other refusal instead of
    // throwing.
    if (!view || !view->m_memory.Open(sharedStateName, sizeof(SharedRegion))) {
        return nullptr;
    }
    auto* const region = static_cast<SharedRegion*>(view->m_memory.Address());
    bool inUse = false;
    {
        plat::SharedLockGuard guard(region->lock);
        if (region->magic != kSharedRegionMagic || region->layout != kSharedRegionLayout || region->retired != 0) {
            return nullptr;  // not filled in yet, another layout, or its last user has gone
        }
        // A region counts as in use while any occupied slot's process still runs; a leftover from
        // ended processes is refused below.
        for (const Attachment& slot : region->attachments) {
            inUse = inUse || (slot.token != 0 && plat::ProcessAlive(slot.processId));
        }
    }
    if (!inUse) {
        return nullptr;  // left behind by processes that have all ended
    }
    view->m_region = region;
    view->m_name = sharedStateName;
    return view;
}

SharedClockFigures SharedDeviceView::Clock() const {
    SharedClockFigures figures{};
    bool retired = false;
    {
        plat::SharedLockGuard guard(m_region->lock);
        figures = m_region->clock;
        retired = m_region->retired != 0;
    }
    // Only `running` is corrected; the other figures stay as the clock's owner last wrote them.
    if (figures.running != 0 && (retired || !plat::ProcessAlive(figures.ownerProcessId))) {
        figures.running = 0;
    }
    return figures;
}

UnitPersistentState SharedDeviceView::Unit(int position) const {
    if (position < 0 || position >= kqwdm::kUnitPositions) {
        return UnitPersistentState{};
    }
    UnitPersistentState unit{};
    // Index 0 holds the streaming owner's process and index 1 the registration owner's; each stays
    // 0 when there is no owner, the owner is outside 1..kMaxAttachments, or its slot is free.
    uint32_t ownerProcess[2] = {};
    {
        plat::SharedLockGuard guard(m_region->lock);
        unit = m_region->device.units[position];
        const uint32_t owners[2] = {unit.streamingOwner, unit.registrationOwner};
        for (int i = 0; i < 2; ++i) {
            // Owners are attachment index + 1, so owner 1 reads slot 0 and owner 32 reads slot 31.
            if (owners[i] != 0 && owners[i] <= static_cast<uint32_t>(kMaxAttachments)) {
                const Attachment& slot = m_region->attachments[owners[i] - 1];
                ownerProcess[i] = slot.token != 0 ? slot.processId : 0;
            }
        }
    }
    // what the device will let go of once it notices that the owner ended
    if (!plat::ProcessAlive(ownerProcess[0])) {
        // LetGo with owner 0 returns at once, so a unit with no streaming owner is unchanged here.
        LetGo(unit, unit.streamingOwner);
    }
    if (!plat::ProcessAlive(ownerProcess[1])) {
        LetGo(unit, unit.registrationOwner);
    }
    return unit;
}

}  // namespace kq::sim
