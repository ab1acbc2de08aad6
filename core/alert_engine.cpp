// Alert rules, their hysteresis and hold, and the event queue.
#include "core/alert_engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace zt {

namespace {

constexpr size_t kKeyBytes = sizeof(zt_alert_rule::key);
static_assert(sizeof(zt_alert_event::key) == kKeyBytes);

bool same_rule(const zt_alert_rule& a, const zt_alert_rule& b) noexcept {
    return a.id == b.id && AlertEngine::rule_key(a) == AlertEngine::rule_key(b) && a.above == b.above &&
           a.threshold == b.threshold;
}

// t - since without overflow: a trace may carry any times.
int64_t elapsed(int64_t t, int64_t since) noexcept {
    int64_t d;
    // The difference overflows only when the signs differ, so the comparison tells which limit to
    // return.
    if (__builtin_sub_overflow(t, since, &d))
        return t > since ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return d;
}

}  // namespace

std::string_view AlertEngine::rule_key(const zt_alert_rule& rule) noexcept {
    const char* end = static_cast<const char*>(std::memchr(rule.key, '\0', kKeyBytes));
    return std::string_view(rule.key, end ? static_cast<size_t>(end - rule.key) : kKeyBytes);
}

void AlertEngine::set_rules(std::vector<zt_alert_rule> rules) {
    // Cut first, so that a key that filled the whole field matches its own
    // stored form when the same rules come again.
    for (auto& rule : rules) rule.key[kKeyBytes - 1] = '\0';
    std::vector<AlertState> states(rules.size());
    for (size_t i = 0; i < rules.size(); ++i)
        for (size_t j = 0; j < rules_.size(); ++j)
            if (same_rule(rules[i], rules_[j])) states[i] = states_[j];
    // Replaced last, since the matching above still reads the old pairs. Both vectors keep the
    // same length, as evaluate uses one index for both.
    rules_ = std::move(rules);
    states_ = std::move(states);
}

void AlertEngine::evaluate(size_t index, int64_t t_ms, double v) noexcept {
    const zt_alert_rule& rule = rules_[index];
    AlertState& state = states_[index];
    const double thr = rule.threshold;
    // The margin is 2% of the threshold but at least 0.005. A rule above 0.9 raises over 0.9 and
    // clears under 0.882; one above 0.1 clears under 0.095, because 2% would be only 0.002.
    const double margin = std::max(0.02 * std::fabs(thr), 0.005);
    bool condition;
    if (!state.raised)
        condition = rule.above ? v > thr : v < thr;
    else
        condition = rule.above ? v < thr - margin : v > thr + margin;
    // One failing value restarts the hold from zero. NaN ends up here too, as it fails each
    // comparison.
    if (!condition) {
        state.pending = false;
        return;
    }
    if (!state.pending) {
        state.pending = true;
        state.since_t_ms = t_ms;
    }
    // With hold_ms 0 the first matching value passes at once, as 0 < 0 is false. A frame time
    // before since_t_ms gives a negative result and keeps waiting.
    if (elapsed(t_ms, state.since_t_ms) < static_cast<int64_t>(rule.hold_ms)) return;
    state.raised = !state.raised;
    state.pending = false;

    zt_alert_event event{};
    event.rule_id = rule.id;
    event.raised = state.raised ? 1 : 0;
    event.t_ms = t_ms;
    event.value = v;
    std::memcpy(event.key, rule.key, kKeyBytes);
    push(event);
}

void AlertEngine::push(const zt_alert_event& event) noexcept {
    // A full queue drops its oldest event: with head_ at 0, head_ becomes 1 and count_ 255, and
    // the new event lands in slot 256 % 256 = 0.
    if (count_ == kMaxEvents) {
        head_ = (head_ + 1) % kMaxEvents;
        --count_;
    }
    events_[(head_ + count_) % kMaxEvents] = event;
    ++count_;
}

int32_t AlertEngine::poll(zt_alert_event* out, int32_t cap) noexcept {
    // Taken before the drain, so an answer above cap tells the host that events remain.
    const auto n = static_cast<int32_t>(count_);
    const int32_t take = std::min(n, cap);
    if (!out || take < 1) return n;
    for (int32_t i = 0; i < take; ++i) {
        out[i] = events_[head_];
        head_ = (head_ + 1) % kMaxEvents;
    }
    count_ -= static_cast<size_t>(take);
    return n;
}

}  // namespace zt
