/*
 * Keeps a simulated device's lasting state either in the private SharedRegion inside this object
 * or in a named shared-memory region, with m_region pointing at whichever one is in use. The
 * constructor fills the private copy from the scenario and claims a slot in it. Share opens the
 * named region and, under the region's lock, frees slots of ended processes, refills the region
 * when no live process is attached, and claims a slot. An owner reference is a slot index plus
 * one, and it is honoured only while that slot's token still equals m_token. Detach frees the
 * slot; on platforms where names persist, the last live user marks the region retired and removes
 * its name.
 */
#include "simulated-device/DeviceStateStore.h"

#include <cstring>

#include "platform/Platform.h"

namespace kq::sim {

namespace {

// A newcomer that meets a region whose name its last user is removing tries
// again this often, a millisecond apart.
constexpr int kShareAttempts = 50;

// A region whose magic or layout differs, such as one that is zeroed or of another layout, fails
// this check, and Share then refills it.
bool Ours(const SharedRegion& region) {
    return region.magic == kSharedRegionMagic && region.layout == kSharedRegionLayout;
}

}  // namespace

DeviceStateStore::DeviceStateStore(const Scenario& scenario)
    : m_scenario(scenario), m_processId(plat::CurrentProcessId()) {
    Fill(m_private);
    ClaimSlot();
}

DeviceStateStore::~DeviceStateStore() { Detach(); }

void DeviceStateStore::Fill(SharedRegion& region) const {
    // everything but the lock word, which the caller holds
    auto* const start = reinterpret_cast<unsigned char*>(&region) + offsetof(SharedRegion, magic);
    std::memset(start, 0, sizeof(SharedRegion) - offsetof(SharedRegion, magic));
    for (int p = 0; p < kqwdm::kUnitPositions; ++p) {
        const UnitScenario& config = m_scenario.units[p];
        UnitPersistentState& state = region.device.units[p];
        state.present = config.present ? 1u : 0u;
        state.joinUnitCount = config.joinUnitCount;
        state.joinSampleRate = config.joinSampleRate;
        state.settings = config.settings;
        // Cleared so that every unit starts with no reply status, whatever the scenario's settings
        // hold.
        state.settings.replyStatus = 0;
    }
    region.clock.masterPosition = -1;
    // Starts at 1 because a token of 0 marks a free attachment slot.
    region.nextToken = 1;
    region.layout = kSharedRegionLayout;
    // Magic is written last, after layout and all the unit data are in place.
    region.magic = kSharedRegionMagic;
}

bool DeviceStateStore::Share(const std::string& name) {
    for (int attempt = 0; attempt < kShareAttempts; ++attempt) {
        if (!m_memory.Create(name, sizeof(SharedRegion))) {
            return false;
        }
        auto* const region = static_cast<SharedRegion*>(m_memory.Address());
        bool shared = false;
        bool retired = false;
        {
            plat::SharedLockGuard guard(region->lock);
            // The last user marks the region retired and removes its name in
            // one hold of the lock, so a newcomer that opened it just before
            // finds a new region on its next try. Found by name again, the
            // mark is stale (its setter ended in between, or the memory was
            // garbled): nobody attached can be using it, it is filled afresh.
            retired = region->retired != 0 && attempt == 0;
            if (region->retired != 0 && !retired) {
                Fill(*region);
            }
            if (!retired) {
                // The previous region, slot and token are saved, so a failed ClaimSlot leaves the
                // store attached exactly as before.
                SharedRegion* const before = m_region;
                const int slotBefore = m_slot;
                const uint32_t tokenBefore = m_token;
                m_region = region;
                // Cleared so that ReleaseEndedProcesses does not treat any slot of the new region
                // as this attachment's own.
                m_slot = -1;
                m_token = 0;
                if (Ours(*region)) {
                    ReleaseEndedProcesses();
                }
                // For example, if both attached processes have ended, ReleaseEndedProcesses has
                // freed their slots, LiveAttachments is false, and the units are filled again from
                // this scenario.
                if (!Ours(*region) || !LiveAttachments()) {
                    Fill(*region);  // the first user, or the first since every user ended
                }
                // ClaimSlot copies m_opens into the new slot, so the handles this attachment
                // already counted stay visible to the others.
                shared = ClaimSlot();
                if (!shared) {
                    m_region = before;
                    m_slot = slotBefore;
                    m_token = tokenBefore;
                }
            }
        }
        if (shared) {
            m_name = name;
            return true;
        }
        m_memory.Close();
        if (!retired) {
            // Every slot is taken; m_region has been restored, so the state stays where it was.
            plat::SetLastError(plat::kErrorNotEnoughMemory);  // no free attachment
            return false;
        }
        plat::Sleep(1);
    }
    // Reached only after all 50 attempts found the region retired.
    plat::SetLastError(plat::kErrorSharingViolation);
    return false;
}

bool DeviceStateStore::ClaimSlot() {
    for (int s = 0; s < kMaxAttachments; ++s) {
        Attachment& slot = m_region->attachments[s];
        if (slot.token != 0) {
            continue;
        }
        // Wraparound example: a nextToken of 0xFFFFFFFF is handed out, then wraps to 0, so the
        // next claim skips 0 and takes 1.
        uint32_t token = m_region->nextToken++;
        if (token == 0) {
            token = m_region->nextToken++;
        }
        slot.processId = m_processId;
        slot.token = token;
        std::memcpy(slot.opens, m_opens, sizeof slot.opens);
        m_slot = s;
        m_token = token;
        return true;
    }
    m_slot = -1;
    m_token = 0;
    return false;
}

bool DeviceStateStore::Mine(uint32_t owner) const {
    // A slot that another attachment freed, because this process looked ended, and that was then
    // reclaimed carries a different token, so the match fails.
    return m_slot >= 0 && owner == static_cast<uint32_t>(m_slot + 1) && m_region->attachments[m_slot].token == m_token;
}

uint32_t DeviceStateStore::Self() {
    if (m_slot >= 0 && m_region->attachments[m_slot].token == m_token) {
        return static_cast<uint32_t>(m_slot + 1);
    }
    // A lost slot is claimed afresh, with this attachment's open counts copied into it.
    return ClaimSlot() ? static_cast<uint32_t>(m_slot + 1) : 0;
}

uint32_t DeviceStateStore::ProcessOf(uint32_t owner) const {
    // Valid owners run from 1 to kMaxAttachments; 0 or a free slot yields 0.
    if (owner == 0 || owner > static_cast<uint32_t>(kMaxAttachments)) {
        return 0;
    }
    const Attachment& slot = m_region->attachments[owner - 1];
    return slot.token != 0 ? slot.processId : 0;
}

void DeviceStateStore::Release(int slot) {
    const uint32_t owner = static_cast<uint32_t>(slot + 1);
    for (UnitPersistentState& unit : m_region->device.units) {
        LetGo(unit, owner);
    }
    if (m_region->clockOwner == owner) {
        m_region->clockOwner = 0;
        // The clock is stopped only when the released slot owned it.
        m_region->clock.running = 0;
    }
    // Zeroing the slot sets its token to 0, which frees it for ClaimSlot.
    m_region->attachments[slot] = Attachment{};
}

void DeviceStateStore::ReleaseEndedProcesses() {
    for (int s = 0; s < kMaxAttachments; ++s) {
        const Attachment& slot = m_region->attachments[s];
        // This attachment's own slot is skipped even if its process id names no running process,
        // as ActAsProcess can make it do.
        const bool mine = s == m_slot && slot.token == m_token;
        if (slot.token != 0 && !mine && !plat::ProcessAlive(slot.processId)) {
            Release(s);
        }
    }
}

bool DeviceStateStore::LiveAttachments() const {
    for (const Attachment& slot : m_region->attachments) {
        if (slot.token != 0 && plat::ProcessAlive(slot.processId)) {
            return true;
        }
    }
    return false;
}

uint32_t DeviceStateStore::OpenHandles(int position) const {
    uint32_t total = 0;
    for (const Attachment& slot : m_region->attachments) {
        if (slot.token != 0) {
            total += slot.opens[position];
        }
    }
    return total;
}

void DeviceStateStore::CountOpen(int position, bool opened) {
    if (opened) {
        ++m_opens[position];
    } else if (m_opens[position] > 0) {
        --m_opens[position];
    }
    // Self may reclaim a slot; m_opens survives that, so the slot receives the full count.
    if (Self() != 0) {
        m_region->attachments[m_slot].opens[position] = m_opens[position];
    }
}

void DeviceStateStore::ActAsProcess(uint32_t processId) {
    m_processId = processId;
    if (Mine(static_cast<uint32_t>(m_slot + 1))) {
        m_region->attachments[m_slot].processId = processId;
    }
}

void DeviceStateStore::Detach() {
    if (!Shared()) {
        return;
    }
    {
        Locked locked(*this);
        if (Mine(static_cast<uint32_t>(m_slot + 1))) {
            Release(m_slot);
        }
        // With m_slot at -1, ReleaseEndedProcesses checks every other slot, including any that
        // were this one's.
        m_slot = -1;
        ReleaseEndedProcesses();
        if (!LiveAttachments() && plat::kSharedMemoryNamesPersist) {
            // the last user: the name goes, as a Windows mapping goes with its last handle
            m_region->retired = 1;
            plat::SharedMemory::RemoveName(m_name);
        }
    }
    // Later calls use m_private again, and Self claims a slot there when one is next needed.
    m_region = &m_private;
    m_memory.Close();
}

}  // namespace kq::sim
