// The memory scene through the scene rig: pixels of the rings, picks,
// items, layout, the 3-D camera, the mended behaviours, the system source,
// and the pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "core/format.h"
#include "scenes/memory.h"
#include "scene_rig.h"
#include "view/kit_fixture.h"
#include "view/render_context.h"
#include "view/theme.h"

namespace zt::test {
namespace {

using view::MemoryScene;
using view::Rect;

constexpr double kPi = std::numbers::pi;
// Shown as the value of an item whose figure is unknown, such as both tiles when there is no
// monitor.
constexpr const char* kDash = "\xE2\x80\x93";

// Metrics under fixed keys with fixed values.
class KeyedBackend : public Backend {
public:
    struct Row {
        std::string key;
        MetricUnit unit;
        double value;
    };
    explicit KeyedBackend(std::vector<Row> rows) : rows_(std::move(rows)) {}
    const char* name() const override { return "keyed"; }
    void describe(Catalogue& catalogue) override {
        // The ids run parallel to the rows, so a repeated describe has to start from an empty list
        // or values would be written under old ids.
        ids_.clear();
        for (const Row& r : rows_) {
            MetricDescriptor d;
            d.key = r.key;
            d.label = r.key;
            d.unit = r.unit;
            ids_.push_back(catalogue.add(d));
        }
    }
    void sample(SampleFrame& frame) override {
        // The loop runs over the ids, not the rows, so a sample taken before describe sets
        // nothing.
        for (size_t i = 0; i < ids_.size(); ++i) frame.set(ids_[i], rows_[i].value);
    }

private:
    std::vector<Row> rows_;
    std::vector<uint32_t> ids_;
};

// A process list the test may change between polls.
class ListedProcesses : public ProcessSource {
public:
    // The test keeps its own pointer to the same list. An edit made through it reaches the monitor
    // when the source is next asked, because list copies the current contents.
    explicit ListedProcesses(std::shared_ptr<std::vector<ProcessInfo>> list) : list_(std::move(list)) {}
    void list(std::vector<ProcessInfo>& out, int64_t) override { out = *list_; }

private:
    std::shared_ptr<std::vector<ProcessInfo>> list_;
};

ProcessInfo process(uint32_t pid, const char* name, uint64_t working_set, uint64_t private_bytes,
                    uint32_t flags = 0) {
    ProcessInfo p;
    p.pid = pid;
    p.name = name;
    p.working_set = working_set;
    p.private_bytes = private_bytes;
    p.flags = flags;
    return p;
}

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

// The Windows model: 16 GiB, 12 in use, 4 available.
std::vector<std::unique_ptr<Backend>> windows_memory() {
    // The keys for app, wired, compressed, cached and free memory are absent, and with this set
    // the scene uses its Windows model. The figures agree with each other: 12 + 4 = 16 GiB, 4/16 =
    // 0.25 and 12/16 = 0.75.
    std::vector<std::unique_ptr<Backend>> b;
    b.push_back(std::make_unique<KeyedBackend>(std::vector<KeyedBackend::Row>{
        {"memory.total", MetricUnit::Bytes, 16 * kGiB},
        {"memory.used", MetricUnit::Bytes, 12 * kGiB},
        {"memory.available_bytes", MetricUnit::Bytes, 4 * kGiB},
        {"memory.available", MetricUnit::Ratio, 0.25},
        {"memory.used_ratio", MetricUnit::Ratio, 0.75},
    }));
    return b;
}

struct Item {
    uint32_t kind, id, sub;
    std::string label, value;
    // The texts are held as std::string so that this comparison looks at their contents.
    bool operator==(const Item&) const = default;
};

std::vector<Item> item_list(const std::vector<zt_view_item>& items) {
    std::vector<Item> out;
    for (const auto& i : items) out.push_back({i.kind, i.id, i.sub, i.label, i.value});
    return out;
}

// Expected texts come from the same formatter the program has, so the tests check which value an
// item shows and not how it is rounded.
std::string bytes_text(double v) { return format_value(1, ZT_FORMAT_BINARY, nullptr, v); }

bool near_rgb(const std::array<int, 4>& px, const view::Color& c, int tolerance = 2) {
    const auto want = rgb_of(c);
    for (int i = 0; i < 3; ++i) {
        // Each colour channel may differ by the tolerance on its own; alpha is not compared.
        if (std::abs(px[i] - want[i]) > tolerance) return false;
    }
    return true;
}

class MemorySceneTest : public SceneRig {
protected:
    MemoryScene& open_memory(const SceneShot& shot) {
        view::Scene* s = open(ZT_SCENE_MEMORY, shot);
        EXPECT_NE(s, nullptr);
        return static_cast<MemoryScene&>(*s);
    }
    // Casts whatever scene the canvas holds, so it may be used only after open_memory.
    MemoryScene& scene() { return static_cast<MemoryScene&>(*canvas.scene); }

    // A logical point on the rings at a fraction of R and an angle.
    std::array<float, 2> ring_point(double fraction, double angle) {
        // Centre and radius come from the last draw, so a picture has to be taken first. Angles
        // grow clockwise because screen y points down: 0 is on the right and -kPi / 2 at the top.
        // The point is not projected, so it fits the flat view.
        const auto& r = scene().rings;
        return {float(r.centre_x + fraction * r.radius * std::cos(angle)),
                float(r.centre_y + fraction * r.radius * std::sin(angle))};
    }
    // The middle of the first drawn sector of this kind and sub-index.
    std::array<float, 2> sector_middle(uint32_t kind, int32_t sub, double fraction = 0.855) {
        // The default fraction 0.855 is halfway between the outer ring's radii of 0.71 R and R.
        // Half the sweep is added to the start to stay clear of the gaps on both sides.
        for (const auto& s : scene().rings.sectors) {
            if (s.hit.kind == kind && s.hit.sub == sub) return ring_point(fraction, s.shape.start + s.shape.sweep / 2);
        }
        // Records a failure without ending the test, so a point still has to be returned.
        ADD_FAILURE() << "no sector " << kind << "/" << sub;
        return {0, 0};
    }
    std::array<int, 4> pixel(const Picture& p, const std::array<float, 2>& at, float scale = 1) {
        // Turns logical units into pixels and cuts off the fraction, which picks the pixel that
        // contains the point.
        return p.rgba(uint32_t(at[0] * scale), uint32_t(at[1] * scale));
    }
    zt_view_hit hit_at(const std::array<float, 2>& at) {
        // The return value is dropped on purpose: a miss shows as kind 0 in the result.
        zt_view_hit hit{};
        scene().hit_test(at[0], at[1], hit);
        return hit;
    }
    std::vector<zt_view_item> items(bool hidden = false) {
        std::vector<zt_view_item> out;
        // Hidden items are formatted from current data, while the others answer from the last
        // render.
        if (hidden) {
            scene().hidden_items(out);
        } else {
            scene().items(out);
        }
        return out;
    }
    int32_t id_of(const char* key) { return int32_t(monitor->catalogue()->find(key)); }
    double latest(const char* key) {
        view::SceneSource s(monitor.get());
        double v = 0;
        EXPECT_TRUE(s.latest(key, v)) << key;
        return v;
    }
};

TEST_F(MemorySceneTest, FlatRingPixelsInBothThemes) {
    attach(simulated_monitor(90));
    for (uint32_t theme : {0u, 1u}) {
        SCOPED_TRACE(theme);
        SceneShot shot = shot_at(800, 500, false, theme);
        MemoryScene& s = open_memory(shot);
        const Picture p = shoot(shot);
        // Points into the canvas's theme, so it is fetched again for each theme after the scene
        // has been opened with it.
        const view::Color* c = canvas.theme.colors;
        const bool hc = canvas.theme.high_contrast;
        EXPECT_TRUE(near_rgb(pixel(p, sector_middle(ZT_HIT_METRIC, 1)), c[25]));
        // Neighbouring slices are told apart by how far the app colour is blended towards entry 4:
        // 0.3 for the first and 0.14 for the second.
        EXPECT_TRUE(near_rgb(pixel(p, sector_middle(ZT_HIT_PROCESS, 0)), view::lerp_color(c[24], c[4], 0.3)));
        EXPECT_TRUE(near_rgb(pixel(p, sector_middle(ZT_HIT_PROCESS, 1)), view::lerp_color(c[24], c[4], 0.14)));
        EXPECT_TRUE(near_rgb(pixel(p, ring_point(0.4, kPi)), hc ? c[0] : view::lerp_color(c[1], c[0], 0.35)));
        const double share = 1.0 - latest("memory.available");
        // The inner ring starts at the top, so 0.1 radians further on lies in its filled part for
        // any share above 0.1 / (2 * kPi), about 1.6 %.
        EXPECT_TRUE(near_rgb(pixel(p, ring_point(0.59, -kPi / 2 + 0.1)), view::heat_color(canvas.theme, share)));
        EXPECT_TRUE(near_rgb(p.rgba(5, 5), c[0]));
        EXPECT_TRUE(near_rgb(pixel(p, {s.rings_panel.x + 4, rect_center_y(s.rings_panel)}), c[1]));

        // Hover on "Wired": the outline one unit outside it, and the card.
        const auto wired = sector_middle(ZT_HIT_METRIC, 1);
        // The pointer event only changes the hover; the outline and the card appear in the picture
        // drawn after it.
        zt_pointer_event move{};
        move.type = ZT_POINTER_MOVE;
        move.x = wired[0];
        move.y = wired[1];
        EXPECT_TRUE(s.on_pointer(move));
        const Picture q = draw(theme == 0 ? "memory-hover" : "");
        // The record is looked up again after the redraw because the draw fills the sector list
        // anew. The search cannot fail, as sector_middle has found the same sector before.
        const auto& ws = *std::find_if(s.rings.sectors.begin(), s.rings.sectors.end(),
                                       [](const auto& r) { return r.hit.kind == 1 && r.hit.sub == 1; });
        const double mid = ws.shape.start + ws.shape.sweep / 2;
        // A two-pixel line: its pixels keep a little of the edge's coverage.
        EXPECT_TRUE(near_rgb(pixel(q, ring_point((s.rings.radius + 1) / s.rings.radius, mid)), c[6], 8));

        // A second kit of the same size measures the texts, so the card's place can be worked out
        // here without asking the scene for it.
        KitRig kit(800, 500, 1);
        const view::RenderContext ctx = kit.context();
        const view::TextStyle title{2, 12, 0}, value{6, 14, 0}, detail{0, 11, 0};
        const double total = s.rings.model.total;
        const std::string v = ctx.format_metric(ws.hit.value, 1, 0, true);
        const std::string d = ctx.format_metric(ws.hit.value / total, 0, 0, false) + " of " +
                              ctx.format_metric(total, 1, ZT_FORMAT_COMPACT, true);
        const float lr = std::max(ctx.line_height(value), ctx.line_height(title));
        // The card is as wide as the longer of its two lines, plus 20 for the padding on both
        // sides. The upper line is the title, 26 units for the swatch and spacing, and the value.
        const float w =
            std::max(ctx.text_width(d, detail), ctx.text_width("Wired", title) + 26 + ctx.text_width(v, value)) + 20;
        const float h = ctx.line_height(detail) + lr + 20;
        // The card hangs on the middle of the sector's outer upper edge, projected to the screen.
        const view::ScreenPoint S = s.rings.pose.project(
            {ws.shape.cx + ws.shape.outer * std::cos(mid), ws.shape.top, ws.shape.cz + ws.shape.outer * std::sin(mid)});
        float x = float(S.x) + 12;
        // The card normally goes 12 units to the right of the anchor. If it would end beyond 796
        // in this 800-wide view, it moves to the left side instead.
        if (x + w > 800 - 4) x = float(S.x) - w - 12;
        float y = float(S.y) - h - 8;
        // Keeps the card four units inside the view. The inner max stops the upper bound from
        // falling below 4 when the card is wider than the view, so the left edge stays visible.
        x = std::min(std::max(x, 4.0f), std::max(4.0f, 800 - w - 4));
        y = std::min(std::max(y, 4.0f), std::max(4.0f, 500 - h - 4));
        // Four units below the card's top edge is still above its text, so the pixel shows the
        // plain card colour.
        EXPECT_TRUE(near_rgb(pixel(q, {x + w / 2, y + 4}), hc ? c[0] : c[2]));
        EXPECT_TRUE(near_rgb(pixel(q, {x + 13, y + 10 + lr / 2}), c[25]));  // the swatch
    }
}

TEST_F(MemorySceneTest, PicksOfTheRings) {
    attach(simulated_monitor(90));
    SceneShot shot = shot_at(640, 400);
    open_memory(shot);
    shoot(shot);
    // The first slice starts at the top. Its 896532480 bytes of 16 GiB are about 5.2 %, a window
    // of 0.33 radians, so 0.1 radians further on is well inside it.
    zt_view_hit hit = hit_at(ring_point(0.85, -kPi / 2 + 0.1));
    EXPECT_EQ(hit.kind, ZT_HIT_PROCESS);
    EXPECT_EQ(hit.metric, -1);
    EXPECT_EQ(hit.sub, 0);
    // Process id 0 is a real process here, so the kind and not the pid tells a process hit from a
    // miss.
    EXPECT_EQ(hit.pid, 0u);
    EXPECT_EQ(hit.value, 896532480.0);

    hit = hit_at(sector_middle(ZT_HIT_METRIC, 4));
    EXPECT_EQ(hit.kind, ZT_HIT_METRIC);
    EXPECT_EQ(hit.metric, id_of("memory.free"));
    EXPECT_EQ(hit.sub, 4);
    EXPECT_EQ(hit.value, latest("memory.free"));

    hit = hit_at(ring_point(0.59, -kPi / 2 + 0.1));
    // The inner ring names the metric for available memory, but the value it reports is one minus
    // that metric, the share in use.
    EXPECT_EQ(hit.metric, id_of("memory.available"));
    EXPECT_EQ(hit.sub, 5);
    EXPECT_DOUBLE_EQ(hit.value, 1.0 - latest("memory.available"));

    // The centre belongs to the hub, which is drawn but leaves nothing to pick.
    hit = hit_at(ring_point(0, 0));
    EXPECT_EQ(hit.kind, 0u);
}

TEST_F(MemorySceneTest, ItemsOfTheDetailedModel) {
    attach(simulated_monitor(90));
    SceneShot shot = shot_at(1280, 800);
    open_memory(shot);
    shoot(shot);
    const std::vector<Item> got = item_list(items());
    // The order is fixed: tiles at 0 to 4, parts at 5 to 9, the pressure row at 10 and the
    // processes at 11 to 15.
    ASSERT_EQ(got.size(), 5u + 5 + 1 + 5);
    const char* tiles[] = {"Memory used, of 16 GB", "Pressure, ", "Swap used", "Compressed", "Page-ins, pages"};
    // rfind with position 0 tests for a prefix. The pressure tile's label goes on with text that
    // depends on the data, so the whole label is not compared.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(got[i].label.rfind(tiles[i], 0), 0u) << got[i].label;
    const char* parts[] = {"App memory", "Wired", "Compressed", "Cached files", "Free"};
    const char* keys[] = {"memory.app", "memory.wired", "memory.compressed", "memory.cached", "memory.free"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(got[5 + i], (Item{1, uint32_t(id_of(keys[i])), 0, parts[i], bytes_text(latest(keys[i]))}));
    }
    EXPECT_EQ(got[10], (Item{1, uint32_t(id_of("memory.available")), 0, "Memory pressure", "Normal"}));
    const std::vector<ProcessInfo> list = monitor->processes(ZT_SORT_MEMORY);
    for (int i = 0; i < 5; ++i) {
        // A process has no metric, which the all-ones id expresses, and its pid travels in the sub
        // field. In this model the value is the private bytes.
        const Item want{2, 0xFFFFFFFFu, list[i].pid, list[i].name, bytes_text(double(list[i].private_bytes))};
        EXPECT_EQ(got[11 + i], want);
    }
    EXPECT_EQ(got[11].sub, 0u);
}

TEST_F(MemorySceneTest, ItemsWithoutAMonitor) {
    SceneShot shot;
    MemoryScene& s = open_memory(shot);
    shoot(shot);
    // With no data at all two tiles remain, both without a metric; there are no part, pressure or
    // process rows.
    EXPECT_EQ(item_list(items()), (std::vector<Item>{{1, 0xFFFFFFFFu, 0, "Memory used", kDash},
                                                     {1, 0xFFFFFFFFu, 0, "Pressure", kDash}}));
    // The unknown share takes the cold end of the ramp.
    EXPECT_EQ(rgb_of(s.tiles[1].colour), rgb_of(canvas.theme.colors[19]));
    zt_view_hit hit{};
    EXPECT_FALSE(s.hit_test(30, 30, hit));  // "Memory used" has no metric
}

TEST_F(MemorySceneTest, ItemsOfTheWindowsModel) {
    // Private bytes rank these processes differently from working sets: by private bytes
    // "big-private" would lead, by working set "largest-set" does. The two equal sets of 500 MiB
    // have to come out as 12 before 13, and the process with no memory is left out of the list.
    auto list = std::make_shared<std::vector<ProcessInfo>>(std::vector<ProcessInfo>{
        process(11, "big-private", 100 << 20, 900 << 20), process(12, "tie-a", 500 << 20, 400 << 20),
        process(13, "tie-b", 500 << 20, 300 << 20), process(14, "largest-set", 800 << 20, 100 << 20),
        process(15, "empty", 0, 0)});
    attach(scripted_monitor(windows_memory(), std::make_unique<ListedProcesses>(list), 3));
    SceneShot shot = shot_at(1280, 800);
    MemoryScene& s = open_memory(shot);
    shoot(shot);
    const std::vector<Item> got = item_list(items());
    const uint32_t used = id_of("memory.used"), avail = id_of("memory.available_bytes");
    // Two tiles, two parts, the share row and then the processes by working set, whose size is
    // also the value shown.
    const std::vector<Item> want = {
        {1, used, 0, "Memory used, of 16 GB", "12.0 GB"},
        {1, avail, 0, "Available, 4.00 GB", "25%"},
        {1, used, 0, "In use", "12.0 GB"},
        {1, avail, 0, "Available", "4.00 GB"},
        {1, uint32_t(id_of("memory.used_ratio")), 0, "In-use physical memory share", "75%"},
        {2, 0xFFFFFFFFu, 14, "largest-set", bytes_text(800 << 20)},
        {2, 0xFFFFFFFFu, 12, "tie-a", bytes_text(500 << 20)},
        {2, 0xFFFFFFFFu, 13, "tie-b", bytes_text(500 << 20)},
        {2, 0xFFFFFFFFu, 11, "big-private", bytes_text(100 << 20)},
    };
    EXPECT_EQ(got, want);
    EXPECT_TRUE(s.rings.process_sectors.empty());
    EXPECT_EQ(s.rings.model.windows_model, 1);

    // Unavailable figures at the head: skipped, noted, and the rest fill in.
    list->insert(list->begin(), process(1, "hidden", 0, 0, 8));
    // The new list passes through three steps: poll reads it, feed hands it to the scene, and
    // shoot renders it, which is what items answers from.
    poll(1);
    feed();
    shoot(shot);
    const std::vector<Item> again = item_list(items());
    EXPECT_EQ(again.back(), (Item{0, 0xFFFFFFFFu, 0, "Other process data", "Not available"}));
    // Index 5 is still the largest working set, so the skipped process takes up no row.
    EXPECT_EQ(again[5].sub, 14u);
}

TEST_F(MemorySceneTest, HiddenItemsFormatAfresh) {
    attach(simulated_monitor(90));
    SceneShot shot = shot_at(1280, 800);
    open_memory(shot);
    shoot(shot);
    // Index 5 is the app memory row, the first after the five tiles.
    const std::string drawn = item_list(items())[5].value;
    // New data is fed in without a render, so the drawn text and the current value drift apart.
    poll(30);
    feed();
    const std::vector<Item> hidden = item_list(items(true));
    EXPECT_EQ(hidden[5].value, bytes_text(latest("memory.app")));
    // Makes sure the value really moved; otherwise the check after it would hold for a fresh value
    // too.
    EXPECT_NE(hidden[5].value, drawn);
    EXPECT_EQ(item_list(items())[5].value, drawn);  // a visible view answers from its last render
}

TEST_F(MemorySceneTest, LayoutTable) {
    attach(simulated_monitor(90));
    struct Case {
        uint32_t w, h;
    };
    KitRig kit;
    const view::RenderContext ctx = kit.context();
    const float lhT = ctx.line_height({4, 11, 0.9f});
    const float row = std::max(ctx.line_height({6, 12, 0}), ctx.line_height({0, 12, 0})) + 9;
    const float lh11 = ctx.line_height({0, 11, 0});
    // The last size is so low that only the minimum height of 60 is left for the rings panel: its
    // bottom limit is 100, and the top lies below the tiles.
    for (const Case& c : {Case{1280, 800}, Case{1024, 640}, Case{1024, 120}}) {
        SCOPED_TRACE(c.h);
        SceneShot shot = shot_at(c.w, c.h);
        MemoryScene& s = open_memory(shot);
        shoot(shot);
        const float tiles_h = s.tiles[0].rect.h;
        const float top = tiles_h + 38, bottom = float(c.h) - 20;
        const float h = std::max(bottom - top, 60.0f);
        const float inner = float(c.w) - 52;
        // The panel is as wide as it is high, within 42 % and 52 % of the inner width, and rounded
        // down. For 1280 the inner width is 1228, so the width stays between about 515 and 638.
        const float w = std::floor(std::min(std::max(0.42f * inner, h), 0.52f * inner));
        EXPECT_EQ(s.rings_panel.w, w);
        EXPECT_EQ(s.rings_panel.h, h);
        EXPECT_EQ(s.rings_panel.y, top);
        // The full composition panel has five rows, its header and 10 units at the bottom; in a
        // low window it is cut to the height of the rings panel.
        const float hdr = lhT + 22, full = 5 * row + hdr + 10;
        EXPECT_EQ(s.composition_panel.x, w + 32);
        EXPECT_EQ(s.composition_panel.h, std::min(h, full));
        // Counts the process rows that fit once the composition panel, the fixed allowances and
        // the list's own header are taken off. In a low window this is negative, hence the limit
        // to 0 on the next line; five is the most shown.
        const int fit = int(std::trunc((h - full - 110 - 24 - hdr - 14) / row));
        EXPECT_EQ(s.shown_processes, std::min(5, std::max(fit, 0)));
        EXPECT_FLOAT_EQ(s.rings_viewport.h, h - (lhT + 20) - (lh11 + 20));
        if (s.shown_processes == 0) {
            // With no process panel the chart follows the composition panel directly, one gap of
            // 12 below it.
            EXPECT_EQ(s.chart_panel.y, s.composition_panel.y + s.composition_panel.h + 12);
            EXPECT_TRUE(s.process_rects.empty());
        }
    }
    // A width where "Compressed" does not fit but the narrower "Page-ins" does.
    SceneShot shot = shot_at(560, 400);
    MemoryScene& s = open_memory(shot);
    shoot(shot);
    ASSERT_EQ(s.tiles.size(), 5u);
    // A tile that does not fit stays in the list with no width and no value, so the indices of the
    // tiles after it do not change.
    EXPECT_EQ(s.tiles[3].rect.w, 0.0f);
    EXPECT_TRUE(s.tiles[3].value.empty());
    EXPECT_GT(s.tiles[4].rect.w, 0.0f);
    // The skipped tile takes no space: the next one starts 30 units after the last tile that is
    // shown.
    EXPECT_EQ(s.tiles[4].rect.x, s.tiles[2].rect.x + s.tiles[2].rect.w + 30);
}

TEST_F(MemorySceneTest, TiltKeysAndDrag) {
    attach(simulated_monitor(90));
    SceneShot shot = shot_at(640, 400, true);
    MemoryScene& s = open_memory(shot);
    EXPECT_EQ(s.rings.camera.tilt(), 1.0);  // before the first render: at once
    shoot(shot);

    const Rect v = s.rings_viewport;
    // Samples the picks at the centres of a 24 by 24 grid over the rings, 576 in all. Kind,
    // sub-index and pid are packed into one number each, so two camera poses can be compared as
    // whole lists.
    const auto pick_map = [&] {
        std::vector<uint64_t> map;
        for (int i = 0; i < 24; ++i) {
            for (int j = 0; j < 24; ++j) {
                zt_view_hit hit{};
                s.hit_test(v.x + v.w * (i + 0.5f) / 24, v.y + v.h * (j + 0.5f) / 24, hit);
                map.push_back(uint64_t(hit.kind) << 48 | uint64_t(uint32_t(hit.sub)) << 16 | hit.pid);
            }
        }
        return map;
    };
    const auto before = pick_map();
    zt_pointer_event e{};
    e.type = ZT_POINTER_DOWN;
    e.x = rect_center_x(v);
    e.y = rect_center_y(v);
    s.on_pointer(e);
    e.type = ZT_POINTER_MOVE;
    e.x += 40;
    e.y += 12;
    EXPECT_TRUE(s.on_pointer(e));
    e.type = ZT_POINTER_UP;
    s.on_pointer(e);
    // The picks follow the pose of the last render, so each camera change needs a draw before the
    // map is taken again.
    draw();
    EXPECT_NE(pick_map(), before);
    EXPECT_TRUE(s.on_key(zt_key_event{0, ZT_KEY_RESET_VIEW}));
    draw();
    // The reset has to bring back the starting view exactly, not just roughly, for the two maps to
    // be equal.
    EXPECT_EQ(pick_map(), before);
    EXPECT_TRUE(s.on_key(zt_key_event{0, ZT_KEY_TURN_LEFT}));
    // One key press turns by 15 degrees: from the default yaw of -20 to -35.
    EXPECT_EQ(s.rings.camera.yaw_target, -35.0);
    EXPECT_FALSE(s.on_key(zt_key_event{1, ZT_KEY_TURN_LEFT}));

    // With motion, a switch after a render eases over 0.45 s; flat, keys do nothing.
    canvas.options.motion = 1;
    draw();
    // Starts from the scene's current options so that the view mode is the only thing that
    // changes.
    zt_scene_options o = s.options;
    o.three_d = 0;
    s.configure(o);
    EXPECT_TRUE(s.rings.camera.tilt_running());
    EXPECT_DOUBLE_EQ(s.rings.camera.tilt_duration, 0.45);
    EXPECT_FALSE(s.on_key(zt_key_event{0, ZT_KEY_TURN_LEFT}));
}

TEST_F(MemorySceneTest, FlatMoveAfterASwitchDoesNotTurn) {
    attach(simulated_monitor(90));
    SceneShot shot = shot_at(640, 400, true);
    MemoryScene& s = open_memory(shot);
    shoot(shot);
    zt_pointer_event e{};
    e.type = ZT_POINTER_DOWN;
    e.x = rect_center_x(s.rings_viewport);
    e.y = rect_center_y(s.rings_viewport);
    s.on_pointer(e);
    // The drag has to be running before the switch, or the move further down would prove nothing.
    ASSERT_EQ(s.rings.dragging, 1);
    zt_scene_options o = s.options;
    o.three_d = 0;
    s.configure(o);
    const double yaw = s.rings.camera.yaw_target, pitch = s.rings.camera.pitch;
    e.type = ZT_POINTER_MOVE;
    e.x += 50;
    e.y += 30;
    // The button is still held, and in the tilted view 50 units would turn the camera by 25
    // degrees. In the flat view the same move must leave yaw and pitch alone, or the turn would
    // show up on the next tilt.
    s.on_pointer(e);
    EXPECT_EQ(s.rings.camera.yaw_target, yaw);
    EXPECT_EQ(s.rings.camera.pitch, pitch);
}

TEST_F(MemorySceneTest, NoStaleProcessRows) {
    auto list = std::make_shared<std::vector<ProcessInfo>>(std::vector<ProcessInfo>{
        process(21, "first", 900 << 20, 900 << 20), process(22, "second", 800 << 20, 800 << 20)});
    attach(scripted_monitor(windows_memory(), std::make_unique<ListedProcesses>(list), 3));
    SceneShot shot = shot_at(1280, 800);
    MemoryScene& s = open_memory(shot);
    shoot(shot);
    ASSERT_EQ(s.process_rects.size(), 2u);
    // A copy, because the rectangles are rebuilt by later renders while the test goes on probing
    // the same spot.
    const Rect row0 = s.process_rects[0];
    const std::array<float, 2> at{rect_center_x(row0), rect_center_y(row0)};
    EXPECT_EQ(hit_at(at).pid, 21u);

    // Another process takes row 0 before the next render.
    (*list)[0].pid = 99;
    poll(1);
    feed();
    EXPECT_NE(hit_at(at).kind, uint32_t(ZT_HIT_PROCESS));
    for (const Item& i : item_list(items())) EXPECT_NE(i.sub, 99u);

    // The panel stops fitting: nothing of it stays.
    set_size(1280, 300, 1);
    draw();
    EXPECT_EQ(s.shown_processes, 0);
    EXPECT_TRUE(s.process_rects.empty());
    EXPECT_NE(hit_at(at).kind, uint32_t(ZT_HIT_PROCESS));
    for (const Item& i : item_list(items())) EXPECT_NE(i.kind, uint32_t(ZT_HIT_PROCESS));
}

TEST_F(MemorySceneTest, InnerRingWithoutAMetricIsNoHit) {
    // Only the part keys and the share: no "memory.used_ratio", no pressure.
    std::vector<std::unique_ptr<Backend>> b;
    b.push_back(std::make_unique<KeyedBackend>(std::vector<KeyedBackend::Row>{
        {"memory.total", MetricUnit::Bytes, 16 * kGiB},
        {"memory.used", MetricUnit::Bytes, 12 * kGiB},
        {"memory.available_bytes", MetricUnit::Bytes, 4 * kGiB},
        {"memory.available", MetricUnit::Ratio, 0.25},
    }));
    attach(scripted_monitor(std::move(b), nullptr, 3));
    SceneShot shot = shot_at(640, 400);
    MemoryScene& s = open_memory(shot);
    shoot(shot);
    // The share's metric id comes from "memory.used_ratio", which this backend leaves out, so it
    // is -1 although the share itself is known and the ring is drawn.
    ASSERT_EQ(s.rings.model.share_id, -1);
    zt_view_hit hit{};
    // Starts with a value left over in the hit, to show that a refused hit is cleared and not just
    // left as it was.
    hit.kind = 7;
    const auto at = ring_point(0.59, -kPi / 2 + 0.1);
    EXPECT_FALSE(s.hit_test(at[0], at[1], hit));
    EXPECT_EQ(hit.kind, 0u);
    EXPECT_EQ(hit.metric, 0);
    EXPECT_EQ(hit.sub, 0);
    EXPECT_EQ(hit.value, 0.0);
    zt_view_hit ring{};
    // The rings still report the sector; it is the scene that turns a sector without a metric into
    // a miss.
    EXPECT_TRUE(s.rings.pick(ring, at[0], at[1]));  // the stage itself still sees it
    EXPECT_EQ(ring.sub, 5);
}

TEST_F(MemorySceneTest, HourWindowDrawsTheUsedArea) {
    attach(simulated_monitor(240));
    SceneShot shot = shot_at(1280, 800);
    shot.window_s = 3600;
    MemoryScene& s = open_memory(shot);
    const Picture p = shoot(shot);
    const Rect& c = s.chart_panel;
    const view::Color panel = canvas.theme.colors[1];
    int filled = 0;
    // Reads one pixel row 40 units above the chart's lower edge, low enough to cross the filled
    // area. The picture has scale 1, so logical units are used as pixel positions directly.
    const uint32_t y = uint32_t(c.y + c.h - 40);
    for (uint32_t x = uint32_t(c.x + 14); x < uint32_t(c.x + 14 + s.chart_plot_width); ++x) {
        // A column counts as filled when a colour channel differs from the panel by more than 6,
        // which leaves out slight variations of the background.
        if (!near_rgb(p.rgba(x, y), panel, 6)) ++filled;
    }
    EXPECT_GT(filled, 3);
}

TEST_F(MemorySceneTest, SizeSweep) {
    attach(simulated_monitor(30));
    // The rig goes through the sizes and hands each picture to this callback, which adds just the
    // demand that it has a width.
    sweep(ZT_SCENE_MEMORY, "memory", 0, [](const SceneShot&, const Picture& p) { EXPECT_GT(p.width, 0u); });
}

TEST_F(MemorySceneTest, LiveSystemSource) {
    // The figures come from the running system and cannot be known beforehand, so the test checks
    // labels, ids, order and sign, not amounts.
    attach(scripted_monitor(win::make_os_backends(), win::make_os_process_source(), 3));
    SceneShot shot = shot_at(1024, 640);
    shot.picture = "memory-live";
    MemoryScene& s = open_memory(shot);
    shoot(shot);
    const auto& m = s.rings.model;
    EXPECT_EQ(m.windows_model, 1);
    // Stops the test if the tiles are missing, before the next lines index them.
    ASSERT_GE(s.tiles.size(), 2u);
    EXPECT_EQ(s.tiles[1].label, "Available");
    EXPECT_EQ(s.tiles[0].metric_id, id_of("memory.used"));
    const std::vector<Item> got = item_list(items());
    bool share = false;
    for (const Item& i : got) share |= i.label == "In-use physical memory share";
    EXPECT_TRUE(share);
    // Rows must not grow from one to the next. Starting at 1 lets an empty list or a single
    // process pass.
    for (size_t i = 1; i < m.processes.size(); ++i) EXPECT_GE(m.processes[i - 1].bytes, m.processes[i].bytes);
    EXPECT_GT(m.total, 0.0);
}

TEST_F(MemorySceneTest, Pictures) {
    attach(simulated_monitor(90));
    struct Size {
        uint32_t w, h;
        float scale;
    };
    // Three sizes, two themes and two view modes make twelve pictures. The name does not include
    // the scale, so each size in this list has to differ from the others or one picture would take
    // another's name.
    for (const Size& size : {Size{1280, 800, 1.0f}, Size{1024, 640, 1.0f}, Size{800, 600, 2.0f}}) {
        for (uint32_t theme : {0u, 1u}) {
            for (bool three_d : {false, true}) {
                SceneShot shot = shot_at(size.w, size.h, three_d, theme);
                shot.scale = size.scale;
                shot.picture = scene_picture_name("memory", size.w, size.h, theme, three_d);
                SCOPED_TRACE(shot.picture);
                shoot_scene(ZT_SCENE_MEMORY, shot);
            }
        }
    }
}

}  // namespace
}  // namespace zt::test
