/*
 * Holds up to kCapacity fault rules in a fixed array and decides, for each request, whether one of
 * them fails it. Add rejects rules that are malformed or that do not fit. ShouldFail counts each
 * use against every rule with a matching code and unit, then reports the error of the first rule
 * that hits.
 */
#include "simulated-device/Faults.h"

#include "kernel-interface/KqwdmInterface.h"

namespace kq::sim {

bool FaultTable::Add(const Fault& fault) {
    if (m_count == kCapacity) {
        return false;
    }
    if (fault.when == Fault::When::Nth && fault.nth == 0) {
        return false;
    }
    if (fault.position != kAnyUnit && (fault.position < 0 || fault.position >= kqwdm::kUnitPositions)) {
        return false;
    }
    m_rules[m_count++] = Rule{fault, 0};
    return true;
}

void FaultTable::Clear() { m_count = 0; }

bool FaultTable::ShouldFail(uint32_t code, int position, uint32_t* error, bool* ignoresCancel) {
    bool fail = false;
    for (std::size_t i = 0; i < m_count; ++i) {
        Rule& rule = m_rules[i];
        if (rule.fault.code != code || (rule.fault.position != kAnyUnit && rule.fault.position != position)) {
            continue;
        }
        // Uses are counted even after an earlier rule has already failed this request, so every
        // matching rule advances; a rule with Nth and nth 3 fails the third matching use.
        ++rule.uses;
        bool hit = false;
        switch (rule.fault.when) {
        case Fault::When::Always:
            hit = true;
            break;
        case Fault::When::Once:
            hit = rule.uses == 1;
            break;
        case Fault::When::Nth:
            hit = rule.uses == rule.fault.nth;
            break;
        }
        // Rules are checked in the order they were added, and only the first hit supplies the
        // error and ignoresCancel.
        if (hit && !fail) {
            fail = true;
            *error = rule.fault.error;
            if (ignoresCancel != nullptr) {
                *ignoresCancel = rule.fault.ignoresCancel;
            }
        }
    }
    return fail;
}

}  // namespace kq::sim
