/*
 * Exercises AlertEngine: when a rule raises and clears, how long a condition must hold, which
 * state survives a new rule list and how the event queue overflows. Rules come from make_rule;
 * samples go in through evaluate with the rule's position in the list and a frame time, so no test
 * waits on a clock. Results are read from states(), which stays, or from poll, which takes events
 * out of the queue. A drain in the middle of a test therefore separates earlier events from later
 * ones.
 */
#include "core/alert_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace zt {
namespace {

// The record starts zeroed, so a shorter key ends in NUL. A key as long as the field fills it with
// no terminator, which the full-width test relies on. A hold of 0 raises on the first matching
// sample.
zt_alert_rule make_rule(uint32_t id, const std::string& key, bool above, double threshold, uint32_t hold_ms = 0) {
    zt_alert_rule r{};
    r.id = id;
    std::memcpy(r.key, key.data(), std::min(key.size(), sizeof r.key));
    r.above = above ? 1 : 0;
    r.threshold = threshold;
    r.hold_ms = hold_ms;
    r.active = 1;
    return r;
}

// poll answers how many events were queued, not how many it copied, so the count is capped at the
// buffer before the resize.
std::vector<zt_alert_event> drain(AlertEngine& engine) {
    std::vector<zt_alert_event> out(AlertEngine::kMaxEvents);
    int32_t n = engine.poll(out.data(), static_cast<int32_t>(out.size()));
    out.resize(static_cast<size_t>(std::min<int32_t>(n, static_cast<int32_t>(out.size()))));
    return out;
}

// Feeds (t, value) pairs to rule 0 and answers the raised flags of the
// events that came out, in order.
std::vector<uint32_t> feed(AlertEngine& engine, const std::vector<std::pair<int64_t, double>>& samples) {
    for (auto& [t, v] : samples) engine.evaluate(0, t, v);
    std::vector<uint32_t> raised;
    for (auto& e : drain(engine)) raised.push_back(e.raised);
    return raised;
}

// The margin is 0.016, 2 % of 0.8. At 0.79 the value is under the threshold but inside the margin,
// so the rule stays raised; 0.7 clears it. That makes two events, one for each change and none for
// samples that change nothing.
TEST(AlertEngine, HysteresisNeedsTheMarginToClear) {
    AlertEngine engine;
    engine.set_rules({make_rule(7, "cpu.load", true, 0.8)});
    engine.evaluate(0, 1000, 0.5);
    engine.evaluate(0, 2000, 0.9);
    engine.evaluate(0, 3000, 0.79);  // clearing needs a value below 0.784
    EXPECT_TRUE(engine.states()[0].raised);
    engine.evaluate(0, 4000, 0.7);
    auto events = drain(engine);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].rule_id, 7u);
    EXPECT_EQ(events[0].raised, 1u);
    EXPECT_EQ(events[0].t_ms, 2000);
    EXPECT_EQ(events[0].value, 0.9);
    EXPECT_STREQ(events[0].key, "cpu.load");
    EXPECT_EQ(events[1].raised, 0u);
    EXPECT_EQ(events[1].t_ms, 4000);
    EXPECT_EQ(events[1].value, 0.7);
}

// A below rule mirrors the above rule and clears upwards. Two percent of 0.001 would be only
// 0.00002, so the smallest margin, 0.005, applies.
TEST(AlertEngine, BelowRuleUsesMarginFloor) {
    AlertEngine engine;
    engine.set_rules({make_rule(1, "battery.level", false, 0.001)});
    // Raised at 0; 0.006 is not above 0.001 + 0.005, 0.0061 is.
    EXPECT_EQ(feed(engine, {{0, 0.0}, {1, 0.006}, {2, 0.0061}}), (std::vector<uint32_t>{1, 0}));
}

TEST(AlertEngine, HoldCountsFrameTimeAndRestartsOnABreak) {
    struct Case {
        const char* name;
        std::vector<std::pair<int64_t, double>> samples;
        std::vector<uint32_t> raised;
    };
    // Each case runs with threshold 0.5 and a hold of 3000 ms. The hold is met at exactly 3000,
    // not at 2000. A value of 0.5 is not above 0.5 and breaks the run: after "break restarts" only
    // 5000 - 3000 = 2000 has passed, after "after break" 6000 - 3000 = 3000.
    const std::vector<Case> cases = {
        {"fourth sample", {{0, 0.6}, {1000, 0.6}, {2000, 0.6}}, {}},
        {"raises at 3000", {{0, 0.6}, {1000, 0.6}, {2000, 0.6}, {3000, 0.6}}, {1}},
        {"break restarts", {{0, 0.6}, {1000, 0.6}, {2000, 0.5}, {3000, 0.6}, {5000, 0.6}}, {}},
        {"after break", {{0, 0.6}, {2000, 0.5}, {3000, 0.6}, {6000, 0.6}}, {1}},
        // Missing frames are simply not evaluated: the pending start stays.
        {"gap keeps pending", {{0, 0.6}, {10000, 0.6}}, {1}},
        // Time going backwards (a replay) does not meet the hold.
        {"backwards", {{5000, 0.6}, {1000, 0.6}}, {}},
        // Before 1970 the hold works as after it.
        {"negative times", {{-10000, 0.6}, {-7000, 0.6}}, {1}},
        // The same hold applies to clearing.
        {"clear held", {{0, 0.6}, {3000, 0.6}, {4000, 0.1}, {5000, 0.1}, {7000, 0.1}}, {1, 0}},
    };
    // A new engine for each case, so that no pending start or raised state carries over.
    for (const auto& c : cases) {
        AlertEngine engine;
        engine.set_rules({make_rule(1, "cpu.load", true, 0.5, 3000)});
        EXPECT_EQ(feed(engine, c.samples), c.raised) << c.name;
    }
}

TEST(AlertEngine, SetRulesKeepsStateOfUnchangedRules) {
    AlertEngine engine;
    auto a = make_rule(1, "cpu.load", true, 0.8);
    auto b = make_rule(2, "mem.used", true, 0.5, 5000);
    engine.set_rules({a, b});
    engine.evaluate(0, 0, 0.9);   // raised
    engine.evaluate(1, 0, 0.9);   // pending since 0
    ASSERT_EQ(drain(engine).size(), 1u);

    // Same list, changed hold and active, and reordered: states follow.
    b.hold_ms = 1000;
    a.active = 0;
    // The list is now b, a, so the positions swap: states()[1] belongs to a and states()[0] to b.
    // The pending start stays 0 instead of beginning again, and carrying state over queues no
    // event.
    engine.set_rules({b, a});
    EXPECT_TRUE(engine.states()[1].raised);
    EXPECT_TRUE(engine.states()[0].pending);
    EXPECT_EQ(engine.states()[0].since_t_ms, 0);
    EXPECT_EQ(engine.queued(), 0u);

    // A changed threshold makes a new, unraised rule, without an event.
    a.threshold = 0.81;
    engine.set_rules({b, a});
    EXPECT_FALSE(engine.states()[1].raised);
    EXPECT_EQ(engine.queued(), 0u);

    // NaN thresholds never match.
    auto n = make_rule(3, "x", true, std::nan(""));
    engine.set_rules({n});
    engine.evaluate(0, 0, 1.0);
    engine.set_rules({n});
    EXPECT_FALSE(engine.states()[0].pending);
}

TEST(AlertEngine, FullWidthKeyMatchesItsStoredForm) {
    AlertEngine engine;
    std::string key(96, 'k');
    auto r = make_rule(1, key, true, 0.5);
    engine.set_rules({r});
    // The stored key gives its last byte to the terminator: 96 characters in, 95 kept. Rules must
    // be compared in that cut form, or setting the same 96-byte rule again would look like a new
    // one and lose its raised state.
    EXPECT_EQ(AlertEngine::rule_key(engine.rules()[0]), std::string(95, 'k'));
    engine.evaluate(0, 0, 1.0);
    auto events = drain(engine);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::string(events[0].key), std::string(95, 'k'));
    engine.set_rules({r});  // the caller's 96-byte form again
    EXPECT_TRUE(engine.states()[0].raised);
    engine.set_rules(engine.rules());  // and the stored form
    EXPECT_TRUE(engine.states()[0].raised);
}

TEST(AlertEngine, QueueDropsOldestAndPollReportsCount) {
    AlertEngine engine;
    engine.set_rules({make_rule(1, "cpu.load", true, 0.5)});
    // Even samples raise and odd ones clear, so every call queues one event: 300 in all, of which
    // the oldest 300 - 256 = 44 are dropped.
    for (int i = 0; i < 300; ++i) engine.evaluate(0, i, i % 2 == 0 ? 1.0 : 0.0);
    // A null buffer or a capacity of 0 only asks for the count and removes nothing, so the next
    // polls still see 256.
    EXPECT_EQ(engine.poll(nullptr, 10), 256);
    zt_alert_event none{};
    EXPECT_EQ(engine.poll(&none, 0), 256);
    std::vector<zt_alert_event> out(200);
    EXPECT_EQ(engine.poll(out.data(), 100), 256);
    EXPECT_EQ(out[0].t_ms, 44);  // events 0..43 were pushed out
    EXPECT_EQ(out[99].t_ms, 143);
    // The previous poll took 100 of the 256, which leaves 156, fewer than the buffer holds.
    EXPECT_EQ(engine.poll(out.data(), 200), 156);
    EXPECT_EQ(out[0].t_ms, 144);
    EXPECT_EQ(out[155].t_ms, 299);
    EXPECT_EQ(engine.poll(out.data(), 200), 0);
}

TEST(AlertEngine, EvaluateAllSkipsInactiveAndMissing) {
    AlertEngine engine;
    auto off = make_rule(1, "cpu.load", true, 0.5);
    off.active = 0;
    engine.set_rules({off, make_rule(2, "gone", true, 0.5), make_rule(3, "cpu.load", true, 0.5, 1000)});
    // Rule 2 is made pending by hand at 0. At 500 its hold of 1000 is not over, so evaluate_all
    // must keep that start and not move it to 500.
    engine.evaluate(2, 0, 1.0);  // pending since 0
    std::map<std::string, double> latest{{"cpu.load", 1.0}};
    std::vector<std::string> asked;
    engine.evaluate_all(500, [&](std::string_view key, double& v) {
        asked.emplace_back(key);
        auto it = latest.find(std::string(key));
        if (it == latest.end()) return false;
        v = it->second;
        return true;
    });
    // The lookup is not even called for the inactive rule. "gone" is asked for, but a false answer
    // leaves its state untouched.
    EXPECT_EQ(asked, (std::vector<std::string>{"gone", "cpu.load"}));
    EXPECT_FALSE(engine.states()[0].pending);
    EXPECT_FALSE(engine.states()[1].pending);
    EXPECT_TRUE(engine.states()[2].pending);
    EXPECT_EQ(engine.states()[2].since_t_ms, 0);
}

}  // namespace
}  // namespace zt
