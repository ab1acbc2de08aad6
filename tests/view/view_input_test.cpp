// View input: hover, press and drag, selection, the event queue, the items
// and the compositing switch, on scripted scenes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/utf8.h"
#include "view_fixture.h"

namespace zt::test {
namespace {

using view::View;

// Elements are 10-unit columns left of x 100 (metric = column); right of it
// the scene misses in the way `miss` says. Items and keys are scripted.
class HitScene final : public InertScene {
public:
    // These are three ways for a scene to say that nothing was hit. The view has to treat them
    // alike, whatever the return value says and whatever fields were filled in.
    enum Miss { kClean, kMetricMinusOne, kFalseWithKind };

    uint32_t kind() const override { return 3; }
    bool hit_test(float x, float, zt_view_hit& hit) override {
        // The column is the quotient cut to an integer, so x 14.5 gives 1 and x 6 gives 0. Column
        // 0 is a real element, which means a zero metric alone can't stand for a miss.
        if (x < 100.0f) {
            hit.kind = ZT_HIT_METRIC;
            hit.metric = int32_t(x / 10.0f);
            hit.value = x;  // a value change alone is no hover change
            return true;
        }
        // Returns true but names no element, so the return value alone doesn't prove a hit.
        if (miss == kMetricMinusOne) {
            hit.metric = -1;
            return true;
        }
        // Leaves a kind and a metric behind while returning false. These leftovers must not reach
        // an event or the selection.
        if (miss == kFalseWithKind) {
            hit.kind = ZT_HIT_METRIC;
            hit.metric = -1;
        }
        return false;
    }
    // The result tells the view whether to redraw. The reset key returns true and any other key
    // returns false, but both are counted.
    bool on_key(const zt_key_event& e) override {
        ++keys;
        return e.key == ZT_KEY_RESET_VIEW;
    }
    // Appends and leaves existing entries in place, so clearing old content is up to the caller.
    void items(std::vector<zt_view_item>& out) override { out.insert(out.end(), shown.begin(), shown.end()); }
    void hidden_items(std::vector<zt_view_item>& out) override { out.insert(out.end(), hidden.begin(), hidden.end()); }

    Miss miss = kClean;
    int keys = 0;
    std::vector<zt_view_item> shown;
    std::vector<zt_view_item> hidden;
};

class ViewInputTest : public ViewFixture {
protected:
    // The base fixture is set up first. The assertion then stops the setup before a null view
    // could be dereferenced to install the scene.
    void SetUp() override {
        ViewFixture::SetUp();
        view_ = make(desc(64, 48));
        ASSERT_NE(view_, nullptr);
        scene_ = &install(*view_, std::make_unique<HitScene>());
    }

    // Fields not set here stay zero. Moves and leaves also carry the primary button unless a test
    // passes another one.
    void send(uint32_t type, float x, float y, uint32_t button = ZT_BUTTON_PRIMARY) {
        zt_pointer_event e{};
        e.type = type;
        e.x = x;
        e.y = y;
        e.button = button;
        EXPECT_EQ(view_->pointer(e), 0);
    }
    // The poll returns how many events were waiting, not how many were copied. The buffer has the
    // queue's full capacity, so the two numbers agree and the resize can't add blank events.
    std::vector<zt_view_event> drain() {
        std::vector<zt_view_event> out(View::kMaxEvents);
        out.resize(size_t(view_->poll_events(out.data(), int32_t(out.size()))));
        return out;
    }

    std::unique_ptr<View> view_;
    // Doesn't own the scene. It must not be used once a test has reset the view's scene.
    HitScene* scene_ = nullptr;
};

// Compares bytes instead of testing the kind, so a leftover such as metric -1 also counts as not
// empty.
bool all_zero(const zt_view_hit& h) {
    const zt_view_hit zero{};
    return std::memcmp(&h, &zero, sizeof h) == 0;
}

TEST_F(ViewInputTest, AClickSelectsUnlessThePointerMovedMoreThanFourUnits) {
    struct Case {
        float up_x;
        // Measured from the press at x 10, 14 and 6 are exactly 4 units away and still click,
        // while 14.5 and 5.5 are 4.5 units away and drag. The limit is inclusive and works in both
        // directions.
        bool selects;
    } cases[] = {{14.0f, true}, {14.5f, false}, {6.0f, true}, {5.5f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.up_x);
        // No column can produce metric 77, as x below 100 gives 0 to 9. A selection that was left
        // alone can therefore be told from one that was written again.
        view_->selection = zt_view_hit{ZT_HIT_METRIC, 77, 0, 0, 0.0, 0};
        send(ZT_POINTER_DOWN, 10, 10);
        send(ZT_POINTER_MOVE, c.up_x, 10);
        EXPECT_EQ(view_->dragged, !c.selects);
        // Throws away whatever the press and the move queued, so the events counted below come
        // from the release alone.
        drain();
        send(ZT_POINTER_UP, c.up_x, 10);
        const auto events = drain();
        EXPECT_FALSE(view_->pressed || view_->dragged);
        zt_view_hit sel;
        // Holds in both outcomes: a drag keeps the preset selection, and a click replaces it.
        ASSERT_TRUE(view_->selected(sel));
        if (!c.selects) {
            EXPECT_TRUE(events.empty());
            EXPECT_EQ(sel.metric, 77);
            continue;
        }
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].type, ZT_VIEW_EVENT_SELECT);
        EXPECT_EQ(events[0].hit.metric, int32_t(c.up_x / 10));
        EXPECT_EQ(events[0].scene, 3u);
        EXPECT_EQ(events[0].x, c.up_x);
        EXPECT_EQ(sel.metric, int32_t(c.up_x / 10));
    }
}

TEST_F(ViewInputTest, HoverChangesOnlyWithTheElement) {
    // x 21 and x 25 both fall in column 2 and x 35 in column 3, so three moves make two events.
    // The first event keeps value 21 from the move that entered the column.
    send(ZT_POINTER_MOVE, 21, 5);
    send(ZT_POINTER_MOVE, 25, 5);  // same column, another value
    send(ZT_POINTER_MOVE, 35, 5);
    auto events = drain();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, ZT_VIEW_EVENT_HOVER);
    EXPECT_EQ(events[0].hit.metric, 2);
    EXPECT_EQ(events[0].hit.value, 21.0);
    EXPECT_EQ(events[1].hit.metric, 3);
    zt_view_hit h;
    ASSERT_TRUE(view_->hovered(h));
    EXPECT_EQ(h.metric, 3);

    // A secondary press reports the element but leaves hover and selection.
    send(ZT_POINTER_DOWN, 55, 5, ZT_BUTTON_SECONDARY);
    events = drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, ZT_VIEW_EVENT_SECONDARY_PRESS);
    EXPECT_EQ(events[0].hit.metric, 5);
    EXPECT_FALSE(view_->pressed);
    EXPECT_TRUE(view_->hovered(h));
    EXPECT_EQ(h.metric, 3);
    EXPECT_FALSE(view_->selected(h));

    // The leave is sent at 40, 40 but its event reports 0, 0 and an empty hit. A second leave
    // finds nothing hovered and queues nothing.
    send(ZT_POINTER_LEAVE, 40, 40);
    events = drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(all_zero(events[0].hit));
    EXPECT_EQ(events[0].x, 0.0f);
    EXPECT_EQ(events[0].y, 0.0f);
    EXPECT_FALSE(view_->hovered(h));
    send(ZT_POINTER_LEAVE, 40, 40);
    EXPECT_TRUE(drain().empty());
}

TEST_F(ViewInputTest, EveryKindOfMissIsAnAllZeroHit) {
    for (HitScene::Miss miss : {HitScene::kClean, HitScene::kMetricMinusOne, HitScene::kFalseWithKind}) {
        SCOPED_TRACE(int(miss));
        scene_->miss = miss;
        send(ZT_POINTER_MOVE, 150, 5);
        EXPECT_TRUE(drain().empty());  // nothing hovered before, nothing now
        // A click on empty space still queues a select event with an empty hit, and the press
        // itself queues none. With the secondary press that makes two events.
        send(ZT_POINTER_DOWN, 150, 5);
        send(ZT_POINTER_UP, 150, 5);
        send(ZT_POINTER_DOWN, 150, 5, ZT_BUTTON_SECONDARY);
        const auto events = drain();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].type, ZT_VIEW_EVENT_SELECT);
        EXPECT_EQ(events[1].type, ZT_VIEW_EVENT_SECONDARY_PRESS);
        for (const auto& e : events) {
            EXPECT_TRUE(all_zero(e.hit));
            EXPECT_EQ(e.reserved0, 0u);
            EXPECT_EQ(e.reserved1, 0u);
        }
        zt_view_hit h;
        EXPECT_FALSE(view_->selected(h));
    }
}

TEST_F(ViewInputTest, TheQueueKeepsTheNewestSixtyFour) {
    // x alternates between columns 0 and 1, so each move changes the hover and queues an event. y
    // carries the index, which shows later which events survived.
    for (int i = 0; i < 70; ++i) send(ZT_POINTER_MOVE, float(i % 2 == 0 ? 5 : 15), float(i));
    // A null buffer or a capacity that isn't positive asks for the count and removes nothing, so
    // the number stays at 64.
    EXPECT_EQ(view_->poll_events(nullptr, 0), 64);
    EXPECT_EQ(view_->poll_events(nullptr, 5), 64);
    std::vector<zt_view_event> out(10);
    EXPECT_EQ(view_->poll_events(out.data(), -1), 64);
    // Returns the count from before the removal and takes the ten oldest, with y 6 to 15. That
    // leaves 54.
    EXPECT_EQ(view_->poll_events(out.data(), 10), 64);
    EXPECT_EQ(out[0].y, 6.0f);  // the first six were dropped
    EXPECT_EQ(out[9].y, 15.0f);
    EXPECT_EQ(view_->poll_events(nullptr, 0), 54);
}

TEST_F(ViewInputTest, KeysReachTheSceneAndRedrawWhenItAsks) {
    // Cleared by hand so that a redraw request can be traced to the key. Both calls return 0, so
    // the result doesn't tell whether the scene used the key.
    view_->dirty = false;
    EXPECT_EQ(view_->key(zt_key_event{0, ZT_KEY_TURN_LEFT}), 0);
    EXPECT_FALSE(view_->dirty);
    EXPECT_EQ(view_->key(zt_key_event{0, ZT_KEY_RESET_VIEW}), 0);
    EXPECT_TRUE(view_->dirty);
    EXPECT_EQ(scene_->keys, 2);
}

zt_view_item item(uint32_t id, const std::string& label, const std::string& value, bool raw_cut) {
    zt_view_item it{};
    it.kind = ZT_HIT_METRIC;
    it.id = id;
    if (raw_cut) {  // a scene that cuts bytes blindly
        // The item starts zeroed and the copy stops one byte short of the array, so the text stays
        // terminated even when a character is cut in half.
        std::memcpy(it.label, label.data(), std::min(label.size(), sizeof it.label - 1));
        std::memcpy(it.value, value.data(), std::min(value.size(), sizeof it.value - 1));
    } else {
        copy_utf8_truncated(label.data(), label.size(), it.label, sizeof it.label);
        copy_utf8_truncated(value.data(), value.size(), it.value, sizeof it.value);
    }
    return it;
}

TEST_F(ViewInputTest, ItemTextsEndBeforeACharacterCutByTheLimit) {
    // "€" is three bytes; it starts at byte 94 of the label and 46 of the value.
    const std::string label = std::string(94, 'a') + "\xE2\x82\xAC" + "z";
    const std::string value = std::string(46, '1') + "\xE2\x82\xAC";
    // Items 1 and 2 must come out the same. The second arrives with part of a character at its
    // end, which the view has to trim, while the short texts of item 3 must pass unchanged.
    scene_->shown = {item(1, label, value, false), item(2, label, value, true), item(3, "CPU", "5 %", true)};
    scene_->hidden = {item(9, "hidden", "", false)};
    // Starts with a stale entry, so a size of 3 below also proves that the view replaces the list
    // instead of adding to it.
    std::vector<zt_view_item> out{zt_view_item{}};
    view_->items(out);
    ASSERT_EQ(out.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(std::string(out[size_t(i)].label), std::string(94, 'a'));
        EXPECT_EQ(std::string(out[size_t(i)].value), std::string(46, '1'));
    }
    EXPECT_EQ(std::string(out[2].label), "CPU");
    EXPECT_EQ(std::string(out[2].value), "5 %");

    view_->set_visible(false);
    view_->items(out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].id, 9u);
    // Destroys the scene, so scene_ dangles from here on. A view without a scene must still empty
    // the list.
    view_->scene.reset();
    view_->items(out);
    EXPECT_TRUE(out.empty());
}

TEST_F(ViewInputTest, OnlyLayerViewsTurnCompositingOnUnlessForced) {
    EXPECT_EQ(view_->set_compositing(true, false), ZT_ERR_NOT_IMPLEMENTED);
    EXPECT_FALSE(view_->compositing_on);
    EXPECT_EQ(view_->set_compositing(false, false), 0);
    EXPECT_EQ(view_->set_compositing(true, true), 0);
    // Forcing gets past the refusal seen above, and the view remembers that it was forced.
    EXPECT_TRUE(view_->compositing_on && view_->forced);
    view_->fallback_frames = 3;
    zt_compositor_status s;
    // The fill makes a field that was never written show up as 0xAA bytes instead of a lucky zero.
    std::memset(&s, 0xAA, sizeof s);
    view_->compositor_status(s);
    EXPECT_EQ(s.size, sizeof s);
    // Forced compositing on this view doesn't count as active, though the fallback frames set by
    // hand are still reported.
    EXPECT_EQ(s.active, 0u);
    EXPECT_EQ(s.counters[0], 0u);
    EXPECT_EQ(s.fallback_frames, 3u);
    // Turning compositing off clears the forced mark too, even though this call doesn't force.
    EXPECT_EQ(view_->set_compositing(false, false), 0);
    EXPECT_FALSE(view_->compositing_on || view_->forced);
}

}  // namespace
}  // namespace zt::test
