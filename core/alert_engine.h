// Threshold alerts of one monitor: the host's rules, a small state per rule
// and a bounded queue of raise and clear events for the host to drain.
//
// A rule raises when its condition (value above, or below, the threshold)
// has held for its hold time, measured on frame times, and clears when the
// opposite condition, widened by a hysteresis margin, has held as long.
// The engine has no lock: its owner calls it under its data lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "zenthora.h"

namespace zt {

struct AlertState {
    bool raised = false;
    bool pending = false;     // a condition is being held since since_t_ms
    int64_t since_t_ms = 0;   // frame time the pending condition was first seen
};

class AlertEngine {
public:
    static constexpr size_t kMaxEvents = 256;

    // Replaces the rules. A new rule with the same id, key, direction and
    // threshold (compared as double, so NaN never matches) as an old one
    // takes over that rule's state (the last such old rule wins); others
    // start unraised. Stored keys end at byte 95. Queued events stay.
    void set_rules(std::vector<zt_alert_rule> rules);

    const std::vector<zt_alert_rule>& rules() const noexcept { return rules_; }
    const std::vector<AlertState>& states() const noexcept { return states_; }

    // A rule's key: its bytes up to the first NUL.
    static std::string_view rule_key(const zt_alert_rule& rule) noexcept;

    // Offers the latest value of rule `index`'s metric at frame time t_ms.
    void evaluate(size_t index, int64_t t_ms, double value) noexcept;

    // Evaluates every active rule after a commit. `latest(key, value)`
    // answers false when the key is not in the catalogue or its latest
    // sample is missing; such a rule is skipped and keeps its state.
    template <class Latest>
    void evaluate_all(int64_t t_ms, Latest&& latest) {
        for (size_t i = 0; i < rules_.size(); ++i) {
            if (rules_[i].active == 0) continue;
            double value = 0.0;
            if (latest(rule_key(rules_[i]), value)) evaluate(i, t_ms, value);
        }
    }

    // Answers the number of events queued before the call and moves up to
    // `cap` of the oldest into out[0..], oldest first. A null `out` or a
    // cap below 1 moves nothing.
    int32_t poll(zt_alert_event* out, int32_t cap) noexcept;

    size_t queued() const noexcept { return count_; }

private:
    void push(const zt_alert_event& event) noexcept;

    std::vector<zt_alert_rule> rules_;
    std::vector<AlertState> states_;
    // The event queue: a ring of kMaxEvents; the oldest is at head_.
    std::array<zt_alert_event, kMaxEvents> events_{};
    size_t head_ = 0;
    size_t count_ = 0;
};

}  // namespace zt
