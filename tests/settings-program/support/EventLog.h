// One ordered list of what the fakes saw, so that a test can check the order
// in which the dialog talks to the window and to the device.
#pragma once

#include <string>
#include <vector>

namespace kq::settings::test {

class EventLog {
public:
    void Add(const std::string& event) { m_events.push_back(event); }
    const std::vector<std::string>& Events() const { return m_events; }
    void Clear() { m_events.clear(); }
    // Index of the first event equal to (or, with prefix, beginning with) the
    // text at or after from; -1 when there is none.
    int Find(const std::string& text, int from = 0, bool prefix = false) const {
        for (int i = from < 0 ? 0 : from; i < static_cast<int>(m_events.size()); ++i) {
            const std::string& e = m_events[static_cast<std::size_t>(i)];
            if (prefix ? e.compare(0, text.size(), text) == 0 : e == text) {
                return i;
            }
        }
        return -1;
    }
    int Count(const std::string& text) const {
        int n = 0;
        for (const std::string& e : m_events) {
            n += e == text ? 1 : 0;
        }
        return n;
    }

private:
    std::vector<std::string> m_events;
};

}  // namespace kq::settings::test
