// The network scene: its data, row order and fading from scripted sources,
// its scales, its layout against the formulas, titles, pixels, items and
// hits on the simulated machine, the mended edges, a live smoke on the
// system source and the pictures.
#include "scenes/network.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/catalogue.h"
#include "core/sample_frame.h"
#include "scene_rig.h"
#include "scenes/scene_helpers.h"
#include "view/kit_fixture.h"
#include "view/render_context.h"
#include "view/scene_source.h"

namespace zt::view {
namespace {

// NaN stands for "nothing known" in three places: a scripted metric that is not to be sampled, an
// interface without a link metric in net_metrics, and the fallback handed to latest_or.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Spelled as UTF-8 bytes, the down arrow U+2193 and the up arrow U+2191, so the expected texts do
// not depend on the encoding of the source.
const std::string kDown = "\xE2\x86\x93";
const std::string kUp = "\xE2\x86\x91";

// Metrics whose set and values a test changes between polls: a value of
// NaN leaves the metric missing.
class ScriptedNet : public Backend {
public:
    struct Metric {
        std::string key;
        std::string label;
        MetricUnit unit = MetricUnit::BytesPerSecond;
        // The default of zero makes a listed metric read as present but silent until a test sets
        // it, which differs from NaN, where the metric is left out of the frame.
        double value = 0.0;
    };

    explicit ScriptedNet(std::vector<Metric> metrics) : metrics_(std::move(metrics)) {}
    const char* name() const override { return "scripted-net"; }
    // Records one id per metric in the order of metrics_, because sample pairs the two vectors by
    // index. The clear lets it run again after a change; without it the old ids would stay in
    // front and values would land on the wrong metrics.
    void describe(Catalogue& c) override {
        ids_.clear();
        for (const Metric& m : metrics_) {
            MetricDescriptor d;
            d.key = m.key;
            d.label = m.label;
            d.unit = m.unit;
            ids_.push_back(c.add(d));
        }
    }
    // Values are read at the moment of sampling, so a change made with set shows up at the next
    // poll and not before. A value that is not finite is skipped rather than stored.
    void sample(SampleFrame& frame) override {
        for (size_t i = 0; i < ids_.size(); ++i) {
            if (std::isfinite(metrics_[i].value)) frame.set(ids_[i], metrics_[i].value);
        }
    }
    // The exchange reports a change once and clears the flag in the same step, so one removal asks
    // for one new description and not for one at every poll.
    bool layout_changed() override { return std::exchange(changed_, false); }

    // The value holds for later samples until it is set again. A key that is not in the list is
    // silently ignored, so a metric has to be in the constructor's list before a test can drive
    // it.
    void set(const std::string& key, double v) {
        for (Metric& m : metrics_) {
            if (m.key == key) m.value = v;
        }
    }
    // Pass the prefix with its closing dot: "net.b." removes the metrics of b alone, while "net.b"
    // would also match "net.br0.rx". The ids still count the removed metrics, so describe must run
    // again before the next sample; changed_ asks for that.
    void remove_prefix(const std::string& prefix) {
        std::erase_if(metrics_, [&](const Metric& m) { return m.key.starts_with(prefix); });
        changed_ = true;
    }

private:
    std::vector<Metric> metrics_;
    std::vector<uint32_t> ids_;
    bool changed_ = false;
};

// The totals and, per interface, ".rx" labelled "<label> received" and
// ".tx"; `up` adds ".up" (NaN: none).
std::vector<ScriptedNet::Metric> net_metrics(const std::vector<std::pair<std::string, std::string>>& ifaces,
                                             const std::vector<double>& up = {}) {
    // The totals are metrics of their own and nothing here sums the interfaces into them. A test
    // that sets only "net.a.rx" leaves "net.rx" at zero, and one that sets only the totals leaves
    // every interface idle.
    std::vector<ScriptedNet::Metric> out = {{"net.rx", "Received"}, {"net.tx", "Sent"}};
    for (size_t i = 0; i < ifaces.size(); ++i) {
        const std::string base = "net." + ifaces[i].first;
        out.push_back({base + ".rx", ifaces[i].second + " received"});
        out.push_back({base + ".tx", ifaces[i].second + " sent"});
        // The list of links may be shorter than the list of interfaces. With links {NaN, 1} for
        // three interfaces only the second gets ".up": the first is NaN and the third has no
        // entry.
        if (i < up.size() && !std::isnan(up[i])) out.push_back({base + ".up", "link", MetricUnit::Count, up[i]});
    }
    return out;
}

// A step-mode monitor over one ScriptedNet that the test keeps a pointer to.
struct NetMachine {
    std::unique_ptr<Monitor> monitor;
    // Not owned: the backend belongs to the monitor, so this pointer is good for as long as the
    // monitor lives, wherever the monitor has been moved to.
    ScriptedNet* net = nullptr;

    explicit NetMachine(std::vector<ScriptedNet::Metric> metrics, int polls = 2) {
        auto backend = std::make_unique<ScriptedNet>(std::move(metrics));
        // The raw pointer has to be taken before the backend moves into the list, since the
        // unique_ptr is empty afterwards.
        net = backend.get();
        std::vector<std::unique_ptr<Backend>> list;
        list.push_back(std::move(backend));
        monitor = test::scripted_monitor(std::move(list), nullptr, polls);
    }
    // Needs the monitor to be still in place. Once attach_machine has handed it to the rig this
    // would dereference null, so the tests do their polling first.
    void poll(int n) { test::poll_monitor(*monitor, n); }
    void feed(Network& scene, double anim_s = 0.0) {
        SceneSource source(monitor.get());
        scene.update(source, anim_s);
    }
};

// A scene with no canvas behind it, for tests that look at data only. Everything but the window
// length stays at the default options.
std::unique_ptr<Network> network_with(int32_t window_s) {
    auto n = std::make_unique<Network>();
    zt_scene_options o = kDefaultSceneOptions;
    o.window_s = window_s;
    n->configure(o);
    return n;
}

std::vector<std::string> row_names(const Network& n) {
    std::vector<std::string> out;
    for (const InterfaceRow& r : n.interfaces) out.push_back(r.name);
    return out;
}

// The result points into the scene's vector, so look the row up again after an update or advance
// that can reorder or remove rows. Null means there is no such row.
const InterfaceRow* row_named(const Network& n, const std::string& name) {
    for (const InterfaceRow& r : n.interfaces) {
        if (r.name == name) return &r;
    }
    return nullptr;
}

// ---- data and order --------------------------------------------------------

TEST(NetworkData, LabelsKeepOnlyAReceivedSuffixAfterAName) {
    // " received" is 9 bytes, so "Wi-Fi received" loses them and gives "Wi-Fi". For the second
    // metric the suffix is the whole label; cutting it would leave an empty name, so it is kept.
    // The third has no suffix and stays as it is.
    std::vector<ScriptedNet::Metric> m = {{"net.en0.rx", "Wi-Fi received"},
                                          {"net.odd.rx", " received"},
                                          {"net.plain.rx", "Ethernet"}};
    NetMachine machine(m);
    auto n = network_with(60);
    machine.feed(*n);
    ASSERT_EQ(n->interfaces.size(), 3u);
    EXPECT_EQ(row_named(*n, "en0")->label, "Wi-Fi");
    EXPECT_EQ(row_named(*n, "odd")->label, " received");
    EXPECT_EQ(row_named(*n, "plain")->label, "Ethernet");
    // No ".tx", ".up" or packets: the row stands with those unknown.
    const InterfaceRow* r = row_named(*n, "en0");
    EXPECT_EQ(r->tx_id, -1);
    EXPECT_EQ(r->link, -1);
    EXPECT_TRUE(std::isnan(r->tx_rate));
    EXPECT_TRUE(std::isnan(n->rx_packets));
    // This list has no "net.rx", so the total is unknown even though three interfaces have
    // received rates: the scene does not add one up from its rows.
    EXPECT_EQ(n->rx_id, -1);
}

// A level is a power of two of the traffic, and it depends on the level before it, so the steps
// must run in this order on one scene. At 2^20.6 the whole part is 20, yet 21 is expected because
// the row came from 21 and has not left that level's band.
TEST(NetworkData, ActivityLevelsHoldInsideTheirBand) {
    NetMachine machine(net_metrics({{"eth0", "Wired"}}), 1);
    auto n = network_with(1);  // the recent mean is of the last two samples
    struct Step {
        double traffic;
        int32_t level;
    };
    const double p20 = std::pow(2.0, 20);
    // As exponents the traffic runs 20, about 20.49, just over 21.5, 20.6 and 19.45. The first two
    // share level 20, the third moves up, the fourth holds and the last falls out at the bottom.
    const Step steps[] = {{p20, 20},
                          {1.4 * p20, 20},
                          // just above: the histories keep single precision
                          {std::pow(2.0, 21.5) * 1.0001, 21},
                          {std::pow(2.0, 20.6), 21},
                          {std::pow(2.0, 19.45), 19}};
    for (const Step& s : steps) {
        machine.net->set("net.eth0.rx", s.traffic);
        // Three polls are more than the two samples in the mean, so nothing of the previous step's
        // traffic is left in it.
        machine.poll(3);
        machine.feed(*n);
        EXPECT_EQ(n->interfaces.at(0).activity, s.level) << s.traffic;
    }
}

TEST(NetworkData, OrderBusyThenIdleWithHistoryThenByLink) {
    // a, b busy alike; c idle with traffic earlier; up, down and unknown
    // links idle throughout.
    NetMachine machine(net_metrics({{"a", "A"}, {"b", "B"}, {"c", "C"}, {"none", "N"}, {"down", "D"}, {"up", "U"}},
                                   {kNaN, kNaN, kNaN, kNaN, 0.0, 1.0}),
                       1);
    auto n = network_with(120);
    // At this point b leads with 5000, and a and c are level at 100, so they keep their listed
    // order. The three silent rows are listed as none, down, up but must come out by link: up,
    // down, then unknown.
    machine.net->set("net.b.rx", 5000);
    machine.net->set("net.a.rx", 100);
    machine.net->set("net.c.rx", 100);
    machine.poll(3);
    machine.feed(*n);
    EXPECT_EQ(row_names(*n), (std::vector<std::string>{"b", "a", "c", "up", "down", "none"}));

    // Equal levels keep the order they had, whatever the names; c's
    // traffic leaves the last minute but stays in the window.
    machine.net->set("net.b.rx", 100);
    machine.net->set("net.c.rx", 0);
    machine.poll(70);
    machine.feed(*n);
    EXPECT_EQ(n->interfaces[0].activity, n->interfaces[1].activity);
    // Two floor levels separate the idle rows: -999 for traffic still somewhere in the window,
    // -1000 for none at all. That is what keeps c ahead of the interfaces that never carried
    // anything, even the one whose link is up.
    EXPECT_EQ(row_named(*n, "c")->activity, -999);
    EXPECT_EQ(row_named(*n, "none")->activity, -1000);
    EXPECT_EQ(row_names(*n), (std::vector<std::string>{"b", "a", "c", "up", "down", "none"}));
    EXPECT_EQ(row_named(*n, "up")->link, 1);
    EXPECT_EQ(row_named(*n, "down")->link, 0);
    EXPECT_EQ(row_named(*n, "none")->link, -1);
}

TEST(NetworkData, AGoneInterfaceFadesThenGoes) {
    // Runs once with animation and once without. Both must keep the gone row through the update
    // and drop it in advance; only the time needed differs.
    for (const double anim_s : {1.0, 0.0}) {
        SCOPED_TRACE(anim_s);
        NetMachine machine(net_metrics({{"a", "A"}, {"b", "B"}}));
        auto n = network_with(60);
        machine.feed(*n, anim_s);  // the first update snaps
        ASSERT_EQ(n->interfaces.size(), 2u);
        EXPECT_EQ(n->interfaces[0].box.fade.value, 1.0);
        machine.net->remove_prefix("net.b.");
        // The removal reaches the scene only through a poll, in which the monitor can notice the
        // changed layout and describe the backend again.
        machine.poll(1);
        // Cleared by hand so that the check further down proves that this update set it, and not
        // the first one.
        n->layout_dirty = 0;
        machine.feed(*n, anim_s);
        // The row is still in the list after the update, now marked invisible, because a row
        // erased at once could not fade out.
        ASSERT_EQ(n->interfaces.size(), 2u);
        EXPECT_TRUE(n->layout_dirty);
        EXPECT_EQ(n->animate_layout, anim_s > 0 ? 1 : 0);
        const InterfaceRow* b = row_named(*n, "b");
        ASSERT_NE(b, nullptr);
        EXPECT_FALSE(b->box.visible);
        EXPECT_EQ(n->interfaces.back().name, "b");  // gone rows go last
        if (anim_s > 0) {
            // The fade ends between 0.25 s and 0.30 s: after the first step the row is still
            // there, and the further 0.05 s removes it. Removal has to mark the layout dirty
            // again, as the remaining rows gain the room.
            n->advance(0.25);
            EXPECT_NE(row_named(*n, "b"), nullptr) << "still fading";
            n->layout_dirty = 0;
            n->advance(0.05);
        } else {
            n->layout_dirty = 0;
            // Without animation a step of zero seconds is enough to drop the row.
            n->advance(0.0);
        }
        EXPECT_EQ(row_named(*n, "b"), nullptr);
        EXPECT_TRUE(n->layout_dirty);
        EXPECT_EQ(n->interfaces.size(), 1u);
    }
}

// A source over no monitor must be accepted. Rates become NaN, as unknown, while the peak is a
// plain 0 and the scales rest on their floors, so there is still a finite scale to divide by.
TEST(NetworkData, WithoutAMonitorEverythingIsEmptyAtTheFloors) {
    Network n;
    SceneSource none(nullptr);
    n.update(none, 0.0);
    EXPECT_EQ(n.rx_id, -1);
    EXPECT_TRUE(n.interfaces.empty());
    EXPECT_TRUE(std::isnan(n.rx_rate));
    EXPECT_EQ(n.rx_peak, 0.0);
    EXPECT_EQ(n.rx_scale.value, 8000.0);
    EXPECT_EQ(n.tx_scale.value, 2000.0);
}

TEST(NetworkScales, RoundInTheUnitShownAboveTheFloors) {
    NetMachine machine(net_metrics({}));
    machine.net->set("net.rx", 100000);
    machine.net->set("net.tx", 1000);
    machine.poll(2);
    auto n = network_with(60);
    machine.feed(*n);
    // The peak of 100000 B/s is 800 kb/s, and the next round step in bits is 1 Mb/s, which is
    // 1000000 / 8 = 125000 B/s. The scale itself is kept in bytes whatever the unit shown.
    EXPECT_EQ(n->rx_scale.value, 125000.0);  // 1 Mb/s
    EXPECT_EQ(n->tx_scale.value, 2000.0);    // the floor, 16 kb/s
    // Switching the unit needs only update_scale, not new data. In bytes the same peak goes to 200
    // kB/s and not to 100 kB/s, so a peak that sits exactly on a round value still gets headroom.
    n->scale_in_bits = 0;
    n->update_scale(0.0);
    EXPECT_EQ(n->rx_scale.value, 200000.0);
    EXPECT_EQ(n->tx_scale.value, 2000.0);
}

// ---- titles ----------------------------------------------------------------

TEST(NetworkTitle, Table) {
    // With none selected the chart shows the totals, and hidden rows are counted; with some
    // selected, "MORE" is present minus selected, and with all selected it is the waves title. For
    // {4, 2, 1, 0} that is 4 - 2 = 2 more, 1 of them idle. The idle count is dropped when nothing
    // is selected, the hidden count when something is.
    struct Case {
        int32_t present, selected, idle, hidden;
        const char* want;
    };
    // The bytes C2 B7 are the middle dot. The space after them also ends the hex escape, which
    // would otherwise take in a digit or a letter from A to F that follows.
    const Case cases[] = {
        {0, 0, 0, 0, "TOTAL FLOW"},
        {1, 0, 0, 0, "TOTAL FLOW \xC2\xB7 1 INTERFACE"},
        {2, 0, 0, 1, "TOTAL FLOW \xC2\xB7 2 INTERFACES \xC2\xB7 1 NOT SHOWN"},
        {3, 2, 0, 0, "BUSIEST 2 INTERFACES \xC2\xB7 1 MORE"},
        {4, 2, 1, 0, "BUSIEST 2 INTERFACES \xC2\xB7 2 MORE (1 IDLE)"},
        {2, 1, 1, 0, "BUSIEST INTERFACE \xC2\xB7 1 MORE (1 IDLE)"},
        {1, 1, 0, 0, "INTERFACE WAVES \xC2\xB7 1 INTERFACE"},
        {3, 3, 0, 2, "INTERFACE WAVES \xC2\xB7 3 INTERFACES"},
        {2, 0, 2, 0, "TOTAL FLOW \xC2\xB7 2 INTERFACES"},  // 3-D, all idle
    };
    for (const Case& c : cases) {
        EXPECT_EQ(network_chart_title(c.present, c.selected, c.idle, c.hidden), c.want) << c.want;
    }
}

// ---- drawn through the rig -------------------------------------------------

class NetworkRig : public test::SceneRig {
protected:
    Network& open_network(const test::SceneShot& shot) {
        Scene* s = open(ZT_SCENE_NETWORK, shot);
        EXPECT_NE(s, nullptr);
        return *static_cast<Network*>(s);
    }
    // Opens the scene, then takes the picture, and leaves the scene standing, so a test can
    // compare its rectangles, scales and histories with the pixels drawn from them.
    Network& shoot_network(const test::SceneShot& shot, test::Picture& p) {
        Network& n = open_network(shot);
        p = shoot(shot);
        return n;
    }
    // Moves the monitor out of the machine, which must not be polled or fed after this.
    void attach_machine(NetMachine& m) { attach(std::move(m.monitor)); }

    // Distance of a pixel from a theme colour (0..255 per channel, summed).
    int distance(const test::Picture& p, float x, float y, uint32_t colour) const {
        // Callers pass logical coordinates; the scale turns them into pixels, and the fraction is
        // cut off. The sum over three channels runs from 0 for an exact match to 765.
        const auto px = p.rgba(uint32_t(x * canvas.scale), uint32_t(y * canvas.scale));
        const Color& c = canvas.theme.colors[colour];
        return std::abs(px[0] - int(std::lround(c.r * 255))) + std::abs(px[1] - int(std::lround(c.g * 255))) +
               std::abs(px[2] - int(std::lround(c.b * 255)));
    }
    // The row in [top, bottom) of a pixel column nearest to a colour.
    int nearest_row(const test::Picture& p, float x, float top, float bottom, uint32_t colour) const {
        // The result stays -1 if the range holds no row. The start distance lies above the
        // possible 765, so the first row is taken, and on a tie the upper row wins. From 10.2 to
        // 14.9 the rows tried are 11, 12 and 13.
        int best = -1, best_d = 1 << 30;
        for (int y = int(std::ceil(top)); y < int(bottom); ++y) {
            const int d = distance(p, x, float(y), colour);
            if (d < best_d) {
                best_d = d;
                best = y;
            }
        }
        return best;
    }
    // Pixels in a logical box that differ from colour `bg` by more than 60.
    int ink(const test::Picture& p, const Rect& r, uint32_t bg) const {
        // Edges are cut to whole units and the right and bottom ones are left out, so neighbouring
        // boxes do not count a column twice. An empty box gives 0.
        int n = 0;
        for (int y = int(r.y); y < int(r.y + r.h); ++y) {
            for (int x = int(r.x); x < int(r.x + r.w); ++x) n += distance(p, float(x), float(y), bg) > 60 ? 1 : 0;
        }
        return n;
    }
};

// What the layout should give, from the formulas and the fonts' real
// line heights.
struct LayoutWant {
    // The row is the first one only; hidden counts the interfaces for which there is no room.
    Rect header, chart, plot, row;
    float label_column, axis_column;
    int32_t hidden;
};

// Works the layout out a second time, apart from the scene, so a change to the scene's constants
// has to be made here as well. The order matters: the rows are sized first and the chart takes
// what they leave.
LayoutWant expected_layout(float W, float H, bool three_d, int32_t present) {
    test::KitRig kit(W, H, 1);
    const RenderContext ctx = kit.context();
    const SceneMetrics m = scene_metrics(ctx);
    const float lhv = ctx.line_height(TextStyle{6, 26, 0});
    LayoutWant w;
    const float inner = W - 2 * m.margin;
    w.header = {m.margin, m.margin, inner, std::round(m.caption_lh + 4 + lhv)};
    const float top = w.header.y + w.header.h + 12;
    // The height that the chart and the rows share: all below the header and its gap of 12, down
    // to the bottom margin.
    const float avail = H - m.margin - top;
    const float row_min = std::round(std::max(m.title_lh + m.mono_lh + m.note_lh + 28, 56.0f));
    const float f = three_d ? 0.38f : 0.45f;
    // n rows need n * row_min + (n - 1) * gap, so the gap is added once before dividing. With f *
    // avail = 225, row_min 80 and gap 10 that is 235 / 90, so 2 rows. The outer max covers a view
    // so low that avail is negative.
    const int32_t max_rows = std::max(0, int32_t(std::trunc((f * avail + m.gap) / (row_min + m.gap))));
    const int32_t shown = std::min(max_rows, present);
    w.hidden = present - shown;
    float row_h = 0;
    if (shown > 0) {
        // Each shown row gets an equal share, held between row_min and the larger of row_min and
        // 96. Flat, with avail 500, gap 10 and row_min 80, one row would get 200 and is capped at
        // 96, while two get 95 each. The test for zero rows also guards the division.
        const float want = (three_d ? 0.38f : 0.42f) * avail / shown - m.gap;
        row_h = std::round(std::min(std::max(row_min, 96.0f), std::max(want, row_min)));
    }
    // Each row takes its height and one gap off the chart: one row of 96 with a gap of 10 out of
    // 500 leaves 394. With no rows the chart has it all.
    w.chart = {m.margin, top, inner, std::max(std::round(avail - shown * (row_h + m.gap)), 0.0f)};
    // For an inner width of 760 this is 212.8, rounded to 213; below about 679 the minimum of 190
    // applies.
    w.label_column = std::round(std::clamp(0.28f * inner, 190.0f, 320.0f));
    w.axis_column = std::round(ctx.text_width("888 Mb/s", m.small) + 12);
    w.plot.x = std::round(w.chart.x + 14 + w.axis_column);
    w.plot.y = w.chart.y + 10 + m.caption_lh + 14;
    // Both edges are rounded before subtracting, so the plot starts and ends on whole units.
    // Rounding the width by itself could shift the right edge.
    w.plot.w = std::round(w.chart.x + w.chart.w - 16) - w.plot.x;
    // Keeps room for a line of small text under the plot. In a very low chart the difference turns
    // negative, hence the floor at zero.
    w.plot.h = std::max(w.chart.y + w.chart.h - 10 - m.small_lh - 6 - w.plot.y, 0.0f);
    w.row = {m.margin, w.chart.y + w.chart.h + m.gap, inner, row_h};
    return w;
}

void expect_rect(const Rect& got, const Rect& want, const char* what) {
    EXPECT_NEAR(got.x, want.x, 0.01) << what;
    EXPECT_NEAR(got.y, want.y, 0.01) << what;
    EXPECT_NEAR(got.w, want.w, 0.01) << what;
    EXPECT_NEAR(got.h, want.h, 0.01) << what;
}

// The place a box is heading for, not where it is now, so the comparison holds even while a box is
// still moving.
Rect target_of(const AnimatedBox& b) { return Rect{b.to[0], b.to[1], b.to[2], b.to[3]}; }

TEST_F(NetworkRig, LayoutFollowsTheFormulas) {
    attach(test::simulated_monitor(90));
    for (const auto& [w, h] : {std::pair{1280u, 800u}, std::pair{800u, 600u}}) {
        for (bool three_d : {false, true}) {
            test::SceneShot shot = test::shot_at(w, h, three_d);
            SCOPED_TRACE(testing::Message() << w << "x" << h << (three_d ? " 3-D" : " flat"));
            test::Picture p;
            Network& n = shoot_network(shot, p);
            // The simulated machine has one interface, which the size check below confirms; the
            // expected layout depends on that number.
            const LayoutWant want = expected_layout(float(w), float(h), three_d, 1);
            expect_rect(n.header_rect, want.header, "header");
            expect_rect(target_of(n.chart_box), want.chart, "chart box");
            expect_rect(n.plot_rect, want.plot, "plot");
            EXPECT_NEAR(n.label_column, want.label_column, 0.01);
            EXPECT_NEAR(n.axis_column, want.axis_column, 0.01);
            EXPECT_EQ(n.hidden_count, want.hidden);
            ASSERT_EQ(n.interfaces.size(), 1u);
            EXPECT_TRUE(n.interfaces[0].shown);
            expect_rect(target_of(n.interfaces[0].box), want.row, "row");
        }
    }
}

TEST_F(NetworkRig, RoomForOneOfTwoRowsShowsOne) {
    NetMachine machine(net_metrics({{"a", "A"}, {"b", "B"}}));
    attach_machine(machine);
    // Flat at 800 wide: rows need 0.45 avail + g >= 2 (row_min + g).
    test::SceneShot shot = test::shot_at(800, 330);
    test::Picture p;
    Network& n = shoot_network(shot, p);
    const LayoutWant want = expected_layout(800, 330, false, 2);
    // Checks the test's own premise: row heights come from real font metrics, and if the chosen
    // height held both rows or none, the checks after it would prove nothing.
    ASSERT_EQ(want.hidden, 1) << "the height must hold one row";
    EXPECT_EQ(n.hidden_count, 1);
    EXPECT_TRUE(n.interfaces[0].shown);
    EXPECT_FALSE(n.interfaces[1].shown);
    expect_rect(target_of(n.chart_box), want.chart, "chart box");
    EXPECT_EQ(n.chart_title, "TOTAL FLOW \xC2\xB7 2 INTERFACES \xC2\xB7 1 NOT SHOWN");
    std::vector<zt_view_item> items;
    n.items(items);
    EXPECT_EQ(items.size(), 4u);  // two tiles, the chart, one row
}

// 4000 of 8000 B/s is half of the upper half. Both units end on the same floors, so the lines must
// stand at the same place whether rates are shown in bits or in bytes.
TEST_F(NetworkRig, AFlatFloorDrawsHalfWayUpTheUpperHalf) {
    for (const bool bits : {true, false}) {
        SCOPED_TRACE(bits ? "bits" : "bytes");
        NetMachine machine(net_metrics({}));
        machine.net->set("net.rx", 4000);
        machine.net->set("net.tx", 1000);
        // The machine has already taken two samples at zero. Seventy more at the set rates put
        // those far from the right edge, where the lines are probed.
        machine.poll(70);
        attach_machine(machine);
        canvas.options.rates_in_bits = bits ? 1 : 0;
        test::SceneShot shot = test::shot_at(480, 300);
        test::Picture p;
        Network& n = shoot_network(shot, p);
        EXPECT_EQ(n.rx_scale.value, 8000.0);
        EXPECT_EQ(n.tx_scale.value, 2000.0);
        const Rect& pr = n.plot_rect;
        const float mid = std::round(pr.y + pr.h / 2);
        const float x = pr.x + pr.w - 6;
        // The search stops short of the middle so that what is drawn there is not taken for the
        // line. Adding 0.5 turns a row number into the centre of that pixel.
        EXPECT_NEAR(nearest_row(p, x, pr.y, mid - 2, 13) + 0.5f, pr.y + (mid - pr.y) / 2, 1.5f);
        // 1000 of 2000 B/s: half-way down the lower half.
        EXPECT_NEAR(nearest_row(p, x, mid + 2, pr.y + pr.h, 14) + 0.5f, mid + (pr.y + pr.h - mid) / 2, 1.5f);
    }
}

// How many busy interfaces the 3-D chart picks at W x H: two legend rows
// per interface in the stage's part of the chart, at least 1, at most 4.
int32_t expected_selection(float W, float H, int32_t present, int32_t busy) {
    const LayoutWant want = expected_layout(W, H, true, present);
    test::KitRig kit(W, H, 1);
    const RenderContext ctx = kit.context();
    const float stage_h = want.chart.y + want.chart.h - want.plot.y - 8;
    const float lh_label = ctx.line_height(scaled_text_style(ctx, 2, 11, 0));
    const float lh_tick = ctx.line_height(scaled_text_style(ctx, 5, 10, 0));
    // The tick line and its padding come off first, then whole legend rows are counted. With a
    // stage of 200, a tick line of 12 and a label line of 13 that is 174 / 16, so 10 rows, which
    // is 5 interfaces and is capped at 4.
    const int32_t rows = std::clamp(int32_t(std::trunc((stage_h - (lh_tick + 8) - 6) / (lh_label + 3))), 1, 12);
    // A single legend row halves to 0 and is raised to 1, but the outer min still gives 0 when no
    // interface is busy, which is the case where the stage shows the totals.
    return std::min(busy, std::clamp(rows / 2, 1, 4));
}

// The 3-D chart at 800 x 600: with no busy interface the stage shows the
// totals; otherwise the busiest ones, as many as the legend holds.
TEST_F(NetworkRig, ThreeDChartPicksWhatItShows) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> interfaces;
        std::vector<std::pair<std::string, double>> rates;
        int polls;
        int32_t busy;
        int32_t idle;
        std::vector<std::string> labels;  // the first stage states
        bool totals;  // the stage shows the totals only: two states, no sub-picks
    };
    const Case cases[] = {
        {"all idle", {{"a", "A"}, {"b", "B"}}, {{"net.rx", 5000}, {"net.tx", 1000}}, 30, 0, 0,
         {kDown + " Download", kUp + " Upload"}, true},
        {"busiest", {{"a", "A"}, {"b", "B"}, {"c", "C"}, {"d", "D"}},
         {{"net.a.rx", 90000}, {"net.b.rx", 9000}, {"net.c.rx", 900}}, 10, 3, 1, {"A " + kDown, "A " + kUp}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NetMachine machine(net_metrics(c.interfaces));
        for (const auto& [key, value] : c.rates) machine.net->set(key, value);
        machine.poll(c.polls);
        attach_machine(machine);
        test::SceneShot shot = test::shot_at(800, 600, true);
        test::Picture p;
        Network& n = shoot_network(shot, p);
        const int32_t present = int32_t(c.interfaces.size());
        ASSERT_EQ(n.interfaces.size(), c.interfaces.size());
        const int32_t selected = expected_selection(800, 600, present, c.busy);
        EXPECT_EQ(n.selected_count, selected);
        std::string title;
        if (selected == 0) {
            title = "TOTAL FLOW \xC2\xB7 " + std::to_string(present) + " INTERFACES";
        } else {
            title = selected == 1 ? "BUSIEST INTERFACE" : "BUSIEST " + std::to_string(selected) + " INTERFACES";
            // Relies on at least one interface being left over, or the scene would use the waves
            // title. The busy case guarantees it: three of its four interfaces have traffic, so at
            // most three are picked.
            title += " \xC2\xB7 " + std::to_string(present - selected) + " MORE (" + std::to_string(c.idle) + " IDLE)";
        }
        EXPECT_EQ(n.chart_title, title);
        if (c.totals) {
            // The number of states is fixed only for the totals. With interfaces picked, more
            // states follow the first two, as many as the legend allows.
            ASSERT_EQ(n.stage.states.size(), c.labels.size());
        }
        for (size_t i = 0; i < c.labels.size(); ++i) EXPECT_EQ(n.stage.states.at(i).label, c.labels[i]) << i;
        if (c.totals) {
            ASSERT_FALSE(n.stage.picks.empty());
            // A sub index of -1 marks a ribbon of the totals, which belongs to no row.
            for (const RibbonPick& pick : n.stage.picks) EXPECT_EQ(pick.sub_index, -1);
        }
    }
}

// Valid UTF-8: every lead byte followed by its continuation bytes.
bool valid_utf8(const char* s) {
    for (size_t i = 0; s[i] != 0;) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The top bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes. A
        // continuation byte in lead position, or any other unknown pattern, gives 0 and fails.
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0) return false;
        for (size_t k = 1; k < n; ++k) {
            // A string cut inside a character fails here before anything past its end is read,
            // because the terminating zero is not a continuation byte.
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
        }
        i += n;
    }
    return true;
}

// Expected texts come from the same formatter as the scene's, so the tests check which value and
// unit stand where, not how a number is written.
std::string units_text(uint32_t unit, uint8_t flags, double v, bool bits = true) {
    std::string out;
    return format_metric(UnitFlags{uint8_t(bits ? 1 : 0), 0}, out, unit, flags, false, 1, v);
}

TEST_F(NetworkRig, PixelProbes) {
    attach(test::simulated_monitor(80));
    for (uint32_t theme : {0u, 1u}) {
        SCOPED_TRACE(test::rig_theme_name(theme));
        test::SceneShot shot = test::shot_at(800, 600, false, theme);
        test::Picture p;
        Network& n = shoot_network(shot, p);
        const Rect& cp = n.chart_panel;
        const Rect row = target_of(n.interfaces.at(0).box);
        EXPECT_LT(distance(p, 400, rect_bottom(n.header_rect) + 6, 0), 12);
        EXPECT_LT(distance(p, cp.x + 6, cp.y + cp.h / 2, 1), 12);
        EXPECT_LT(distance(p, row.x + 6, row.y + row.h / 2, 1), 12);
        // The vertical centre of a swatch 7 high that is centred in the caption line: for a line
        // height of 13 that is 3 + 3.5 = 6.5 below the header's top.
        const float sy = n.header_rect.y + (n.metrics.caption_lh - 7) / 2 + 3.5f;
        EXPECT_LT(distance(p, n.download_tile.x + 3.5f, sy, 13), 12);
        EXPECT_LT(distance(p, n.upload_tile.x + 3.5f, sy, 14), 12);

        // The label's ink lies in its box; right of it the tile is empty.
        test::KitRig kit;
        const float label_w = kit.context().text_width("DOWNLOAD", n.metrics.caption);
        const Rect label{n.download_tile.x + 12, n.header_rect.y, label_w, n.metrics.caption_lh};
        EXPECT_GT(ink(p, label, 0), 20);
        EXPECT_EQ(ink(p, Rect{label.x + label.w + 2, label.y, 8, label.h}, 0), 0);
        EXPECT_EQ(ink(p, Rect{label.x - 5, label.y, 3, label.h}, 0), 0);  // between swatch and label

        // Near the right edge each line stands where its value maps.
        const Rect& pr = n.plot_rect;
        const float mid = std::round(pr.y + pr.h / 2);
        const double rs = n.rx_scale.value, us = n.tx_scale.value;
        int probed = 0;
        // Walks leftwards from near the right edge until two columns have been probed, since
        // simulated traffic is not suitable for a probe in every column.
        for (float x = pr.x + pr.w - 12; x > pr.x + pr.w - 300 && probed < 2; x -= 1) {
            // Turns the centre of a pixel column back into a time: with a window of 60000 ms over
            // 600 units, a centre 300 from the left is 30000 ms after the start.
            const double t = n.window.start_ms + (x + 0.5 - pr.x) / pr.w * (n.window.end_ms - n.window.start_ms);
            const double down = series_value_at(n.rx_history, t, n.window.gap_ms);
            const double up = series_value_at(n.tx_history, t, n.window.gap_ms);
            // Written as a negated condition on purpose: a missing value is NaN, every comparison
            // with it is false, and the column is skipped. The limits keep both lines clear of the
            // middle and of the plot's edges, where other ink could be nearer in colour.
            if (!(down > 0.15 * rs && down < 0.9 * rs && up > 0.15 * us && up < 0.9 * us)) continue;
            // Only where both lines run flat over the neighbouring columns.
            const double dt = (n.window.end_ms - n.window.start_ms) / pr.w;
            // The change in the line's height, in units of the upper half, between the columns to
            // the left and right. On a steep stretch a column holds many rows of line colour, and
            // the nearest one would say little about the value.
            const auto slope = [&](const std::vector<SeriesSample>& s, double scale) {
                return std::fabs(series_value_at(s, t + dt, n.window.gap_ms) -
                                 series_value_at(s, t - dt, n.window.gap_ms)) /
                       scale * (mid - pr.y);
            };
            if (!(slope(n.rx_history, rs) < 1.0 && slope(n.tx_history, us) < 1.0)) continue;
            // Download grows upwards from the middle and upload downwards, each against its own
            // scale, so the two signs differ.
            EXPECT_NEAR(nearest_row(p, x, pr.y, mid - 1, 13) + 0.5, mid - down / rs * (mid - pr.y), 1.5) << x;
            EXPECT_NEAR(nearest_row(p, x, mid + 1, pr.y + pr.h, 14) + 0.5, mid + up / us * (pr.y + pr.h - mid), 1.5)
                << x;
            ++probed;
        }
        // Without this the loop could skip every column and the test would pass having checked
        // nothing.
        EXPECT_EQ(probed, 2) << "no column with both values inside the chart";
    }
}

TEST_F(NetworkRig, ItemsAndHitsOnTheSimulatedMachine) {
    attach(test::simulated_monitor(90));
    SceneSource source(monitor.get());
    const CataloguePtr cat = source.catalogue();
    const int32_t rx = int32_t(cat->find("net.rx")), tx = int32_t(cat->find("net.tx"));
    const int32_t en0 = int32_t(cat->find("net.en0.rx"));
    // Read before the scene is opened; the test does not poll afterwards, so the scene must report
    // the same value.
    const double latest_rx = source.latest_or("net.rx", kNaN);

    test::SceneShot shot = test::shot_at(800, 600);
    test::Picture p;
    Network& n = shoot_network(shot, p);
    std::vector<zt_view_item> items;
    n.items(items);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_STREQ(items[0].label, "Download, all interfaces");
    EXPECT_EQ(int32_t(items[0].id), rx);
    EXPECT_STREQ(items[1].label, "Upload, all interfaces");
    EXPECT_EQ(int32_t(items[1].id), tx);
    EXPECT_STREQ(items[2].label, "Total flow, download above, upload below");
    EXPECT_EQ(items[2].value, kDown + " " + units_text(2, 0, n.rx_rate) + "  " + kUp + " " + units_text(2, 0, n.tx_rate));
    const InterfaceRow& row = n.interfaces.at(0);
    EXPECT_EQ(std::string(items[3].label), "Wi-Fi (en0), packets " + units_text(3, 0, row.rx_packets) + " in, " +
                                               units_text(3, 0, row.tx_packets) + " out");
    EXPECT_EQ(int32_t(items[3].id), en0);
    EXPECT_EQ(items[3].y, target_of(row.box).y);
    EXPECT_NE(std::string(items[0].value).find("b/s"), std::string::npos);

    zt_view_hit hit{};
    ASSERT_TRUE(n.hit_test(rect_center_x(n.download_tile), rect_center_y(n.download_tile), hit));
    EXPECT_EQ(hit.kind, ZT_HIT_METRIC);
    EXPECT_EQ(hit.metric, rx);
    EXPECT_EQ(hit.sub, -1);
    EXPECT_EQ(hit.pid, 0u);
    // Over a tile the answer is the latest value, and a time of 0 says that it belongs to no point
    // in the history. A sub index of -1 marks a total, where a row gives its index.
    EXPECT_EQ(hit.value, latest_rx);
    EXPECT_EQ(hit.t_ms, 0);

    const Rect& pr = n.plot_rect;
    // The right edge itself still counts as inside and maps to the end of the window. There the
    // hit carries the value from the history at that time, not the latest sample.
    ASSERT_TRUE(n.hit_test(pr.x + pr.w, pr.y + 1, hit));
    EXPECT_EQ(hit.metric, rx);
    EXPECT_EQ(hit.t_ms, int64_t(n.window.end_ms));
    const double at_end = series_value_at(n.rx_history, n.window.end_ms, n.window.gap_ms);
    EXPECT_TRUE(std::isfinite(at_end));
    EXPECT_DOUBLE_EQ(hit.value, at_end);
    // Left of the plot but inside the chart there is no time to name, so the hit falls back to the
    // latest value; the half of the chart still decides between download and upload.
    ASSERT_TRUE(n.hit_test(pr.x - 20, pr.y + 1, hit));
    EXPECT_EQ(hit.value, latest_rx);
    EXPECT_EQ(hit.t_ms, 0);
    ASSERT_TRUE(n.hit_test(pr.x + 10, pr.y + pr.h - 1, hit));
    EXPECT_EQ(hit.metric, tx);

    const Rect r = target_of(row.box);
    ASSERT_TRUE(n.hit_test(r.x + 20, r.y + r.h - 4, hit));  // the text column names download
    EXPECT_EQ(hit.metric, en0);
    EXPECT_EQ(hit.sub, 0);
    EXPECT_EQ(hit.value, row.rx_rate);
    EXPECT_EQ(hit.t_ms, 0);

    // Rates in bytes: the scene's flags follow, and so do its texts.
    canvas.options.rates_in_bits = 0;
    draw();
    EXPECT_EQ(n.unit_flags.rates_in_bits, 0);
    items.clear();
    n.items(items);
    EXPECT_NE(std::string(items[0].value).find("B/s"), std::string::npos);
}

TEST_F(NetworkRig, In3dTheChartIsWavesAndRibbonsPickRows) {
    attach(test::simulated_monitor(90));
    test::SceneShot shot = test::shot_at(800, 600, true);
    test::Picture p;
    Network& n = shoot_network(shot, p);
    std::vector<zt_view_item> items;
    n.items(items);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_STREQ(items[2].label, "Interface waves, download and upload, independent scales");
    const InterfaceRow& row = n.interfaces.at(0);
    bool picked = false, missed = false;
    zt_view_hit hit{};
    const Rect& pr = n.stage.plot_rect;
    // Scans the stage on a coarse grid until it has met both a ribbon and a bare spot. The same
    // record is used throughout, so a miss after a hit also shows that old contents are wiped.
    for (float y = pr.y + 2; y < pr.y + pr.h && !(picked && missed); y += 4) {
        for (float x = pr.x + 2; x < pr.x + pr.w; x += 8) {
            if (n.hit_test(x, y, hit)) {
                picked = true;
                EXPECT_EQ(hit.sub, 0);
                EXPECT_TRUE(hit.metric == row.rx_id || hit.metric == row.tx_id) << hit.metric;
            } else {
                missed = true;  // inside the panel over no ribbon: nothing
                EXPECT_EQ(hit.kind, 0u);
                EXPECT_EQ(hit.metric, 0);
            }
        }
    }
    EXPECT_TRUE(picked);
    EXPECT_TRUE(missed);
}

TEST_F(NetworkRig, AFalseAnswerLeavesTheRecordEmpty) {
    // No "net.rx": the download half and tile name a missing metric.
    std::vector<ScriptedNet::Metric> m = {{"net.tx", "Sent"}, {"net.a.rx", "A received"}};
    NetMachine machine(m);
    attach_machine(machine);
    test::SceneShot shot = test::shot_at(800, 600);
    test::Picture p;
    Network& n = shoot_network(shot, p);
    std::vector<zt_view_item> items;
    n.items(items);
    ASSERT_EQ(items.size(), 2u);  // the upload tile and the row
    EXPECT_STREQ(items[0].label, "Upload, all interfaces");
    const Rect& pr = n.plot_rect;
    for (const auto& [x, y] : {std::pair{pr.x + 20, pr.y + 2}, std::pair{rect_center_x(n.download_tile),
                                                                         rect_center_y(n.download_tile)},
                               std::pair{2.0f, 2.0f}}) {
        zt_view_hit hit{};
        // A leftover value set on purpose: a miss has to clear the record, not merely leave it
        // alone. The cleared metric is 0, which can be a real id, so callers must go by the return
        // value or the kind.
        hit.metric = 77;
        EXPECT_FALSE(n.hit_test(x, y, hit)) << x << "," << y;
        EXPECT_EQ(hit.kind, 0u);
        EXPECT_EQ(hit.metric, 0);
        EXPECT_EQ(hit.sub, 0);
        EXPECT_EQ(hit.value, 0.0);
        EXPECT_EQ(hit.t_ms, 0);
    }
    zt_view_hit hit{};
    // The same chart answers in its lower half, because "net.tx" exists: a missing metric silences
    // its own half only.
    EXPECT_TRUE(n.hit_test(pr.x + 20, pr.y + pr.h - 2, hit));
}

TEST_F(NetworkRig, AnHourWindowDrawsAndAnswers) {
    attach(test::simulated_monitor(400));
    test::SceneShot shot = test::shot_at(800, 600);
    shot.window_s = 3600;
    test::Picture p;
    Network& n = shoot_network(shot, p);
    EXPECT_GE(n.window.gap_ms, 150000.0);
    const Rect& pr = n.plot_rect;
    int lines = 0;
    for (float x = pr.x + pr.w * 0.9f; x < pr.x + pr.w - 10; x += 1) {
        // A column counts only if its best match is close to the line's colour; nearest_row names
        // some row even where no line is drawn.
        lines += distance(p, x, float(nearest_row(p, x, pr.y, pr.y + pr.h / 2 - 1, 13)), 13) < 60 ? 1 : 0;
    }
    EXPECT_GT(lines, 10) << "no download line in the last tenth";
    bool finite = false;
    zt_view_hit hit{};
    for (float x = pr.x + pr.w; x > pr.x + pr.w * 0.8f && !finite; x -= 1) {
        ASSERT_TRUE(n.hit_test(x, pr.y + 2, hit));
        // Requires a time as well as a finite value, so that a fallback to the latest sample does
        // not pass for an answer from the history.
        finite = std::isfinite(hit.value) && hit.t_ms != 0;
    }
    EXPECT_TRUE(finite);
}

TEST_F(NetworkRig, ALongAliasIsCutOnACharacter) {
    // The alias is 96 bytes, and a label holds 95. A plain cut would keep the first half of the
    // last character and so break the UTF-8; the label must end before it, at 94.
    const std::string alias = std::string(94, 'a') + "\xC3\xA9";  // bytes 94 and 95
    std::vector<ScriptedNet::Metric> m = {{"net.rx", "Received"}, {"net.x.rx", alias + " received"}};
    NetMachine machine(m);
    attach_machine(machine);
    test::SceneShot shot = test::shot_at(800, 600);
    test::Picture p;
    Network& n = shoot_network(shot, p);
    std::vector<zt_view_item> items;
    n.items(items);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_TRUE(valid_utf8(items[2].label));
    EXPECT_EQ(std::string(items[2].label), std::string(94, 'a'));
}

TEST_F(NetworkRig, SizeSweep) {
    attach(test::simulated_monitor(90));
    for (uint32_t theme : {0u, 1u}) {
        // The callback runs for the sizes of the sweep and asks only for what must hold at any of
        // them: no negative heights, an empty record on a miss, and items that can be listed even
        // when there is hardly room for any.
        sweep(ZT_SCENE_NETWORK, "network", theme, [&](const test::SceneShot& shot, const test::Picture& p) {
            EXPECT_EQ(p.width, shot.width);
            auto& n = static_cast<Network&>(*canvas.scene);
            EXPECT_GE(n.chart_panel.h, 0.0f);
            EXPECT_GE(n.plot_rect.h, 0.0f);
            zt_view_hit hit{};
            for (float x : {0.5f, float(shot.width) / 2, float(shot.width) - 1}) {
                for (float y : {0.5f, float(shot.height) / 2}) {
                    if (!n.hit_test(x, y, hit)) {
                        EXPECT_EQ(hit.kind, 0u);
                    }
                }
            }
            std::vector<zt_view_item> items;
            n.items(items);
        });
    }
}

TEST_F(NetworkRig, LiveSystemSource) {
    MonitorConfig c;
    c.backend = ZT_BACKEND_SYSTEM;
    c.processes_enabled = false;
    auto m = std::make_unique<Monitor>(std::move(c));
    // Rates need the counters at more than one moment, so several ticks are taken with a pause in
    // between. This has to happen before the monitor is handed to the rig.
    for (int i = 0; i < 4; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        m->tick();
    }
    attach(std::move(m));
    test::SceneShot shot = test::shot_at(1280, 800);
    shot.picture = "network-live";
    test::Picture p;
    Network& n = shoot_network(shot, p);
    SceneSource source(monitor.get());
    // What interfaces exist depends on the machine running the test, so the expectations are read
    // from the source and not written down.
    const std::vector<std::string> keys = source.keys_matching("net.", ".rx");
    EXPECT_EQ(n.interfaces.size(), keys.size());
    std::vector<zt_view_item> items;
    n.items(items);
    // The index of the first row's item: "net.rx" brings the download tile and the chart, "net.tx"
    // the upload tile, so with both the rows start at 3.
    size_t at = (n.rx_id >= 0 ? 2 : 0) + (n.tx_id >= 0 ? 1 : 0);
    for (const InterfaceRow& row : n.interfaces) {
        if (!row.shown) continue;
        ASSERT_LT(at, items.size());
        const MetricDescriptor* d = source.metric("net." + row.name + ".rx");
        ASSERT_NE(d, nullptr);
        std::string label = d->label;
        if (label.size() > 9 && label.ends_with(" received")) label.resize(label.size() - 9);
        EXPECT_EQ(row.label, label);
        // The name follows in brackets only if it adds something: "Wi-Fi (en0)", but plain "eth0"
        // when label and name are the same.
        const std::string want = row.name == label ? label : label + " (" + row.name + ")";
        // Compares only the start, as the packet counts follow. Both sides are limited because the
        // item's label is cut at 95 bytes.
        EXPECT_EQ(std::string(items[at].label).substr(0, want.size()), want.substr(0, 95));
        EXPECT_EQ(int32_t(items[at].id), row.rx_id);
        ++at;
    }
    // Rows without room have no item, so the shown ones must use up the list exactly.
    EXPECT_EQ(at, items.size());
}

TEST_F(NetworkRig, Pictures) {
    attach(test::simulated_monitor(90));
    struct Size {
        uint32_t w, h;
        float scale;
    };
    for (const Size& size : {Size{1280, 800, 1}, Size{800, 600, 1}, Size{1440, 900, 2}}) {
        for (uint32_t theme : {0u, 1u}) {
            for (bool three_d : {false, true}) {
                test::SceneShot shot = test::shot_at(size.w, size.h, three_d, theme);
                shot.scale = size.scale;
                // Sizes are in pixels while the picture is named by logical size: 1440 x 900 at
                // scale 2 is named as 720 x 450.
                shot.picture = test::scene_picture_name("network", uint32_t(size.w / size.scale),
                                                        uint32_t(size.h / size.scale), theme, three_d);
                test::Picture p;
                shoot_network(shot, p);
                EXPECT_EQ(p.width, size.w);
            }
        }
    }
}

}  // namespace
}  // namespace zt::view
