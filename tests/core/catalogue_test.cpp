/*
 * Checks Catalogue, its info records and the helpers around it: the descriptor builder, the unit
 * tokens and the key sanitizer. Entries are built with metric, which sets key and parent and
 * leaves the rest at the defaults. An id is the entry's position, so the order of the add calls
 * fixes the ids a test expects. argument_error turns a rejected add into its message, so the test
 * can go on with the same catalogue and show that nothing changed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/catalogue.h"
#include "core/errors.h"

using zt::Catalogue;
using zt::MetricDescriptor;

namespace {

MetricDescriptor metric(std::string key, std::string parent = {}) {
    MetricDescriptor d;
    d.key = std::move(key);
    d.parent = std::move(parent);
    return d;
}

// The message of the ArgumentError that `fn` throws, or "" when it throws none.
template <class Fn>
std::string argument_error(Fn&& fn) {
    // Only ArgumentError is caught; an exception of another type leaves the helper and fails the
    // test instead of passing for a message.
    try {
        fn();
    } catch (const zt::ArgumentError& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(Catalogue, AddHandsOutDenseIds) {
    Catalogue c;
    EXPECT_EQ(c.generation(), 1u);
    EXPECT_EQ(c.add(metric("cpu.load")), 0u);
    EXPECT_EQ(c.add(metric("cpu.Load")), 1u);  // keys are case-sensitive
    EXPECT_EQ(c.add(metric("memory.used")), 2u);
    EXPECT_EQ(c.size(), 3u);
    // Three adds leave the generation at 1, so it does not count entries.
    EXPECT_EQ(c.generation(), 1u);
    EXPECT_EQ(c.find("cpu.load"), 0u);
    EXPECT_EQ(c.find("cpu.Load"), 1u);
    EXPECT_EQ(c.find("memory.used"), 2u);
    EXPECT_EQ(c[2].key, "memory.used");
}

TEST(Catalogue, AddRejectsEmptyAndDuplicateKeysUnchanged) {
    Catalogue c;
    c.add(metric("cpu.load"));
    // Same key but another label: the empty label read back from c[0] below shows that the
    // rejected add did not overwrite the first entry.
    MetricDescriptor labelled = metric("cpu.load");
    labelled.label = "second";
    EXPECT_EQ(argument_error([&] { c.add(metric("")); }), "metric key is empty");
    EXPECT_EQ(argument_error([&] { c.add(labelled); }), "duplicate metric key cpu.load");
    EXPECT_EQ(c.size(), 1u);
    EXPECT_EQ(c.find("cpu.load"), 0u);
    EXPECT_EQ(c[0].label, "");
    // The next id is 1, so the two rejected adds used none up.
    EXPECT_EQ(c.add(metric("cpu.cores")), 1u);
}

TEST(Catalogue, FindAbsentAndEmpty) {
    Catalogue c;
    c.add(metric("cpu.load"));
    const struct {
        std::string key;
        uint32_t id;
    } cases[] = {
        {"cpu.load", 0},
        {"cpu.loa", zt::kNoMetric},
        {"cpu.load.", zt::kNoMetric},
        {"CPU.LOAD", zt::kNoMetric},
        {"", zt::kNoMetric},
        {std::string("cpu.load\0", 9), zt::kNoMetric},
    };
    // Passes pointer and length, so the nine-byte key with a NUL at its end stays different from
    // "cpu.load"; a comparison that stopped at the NUL would find id 0. The other misses are one
    // byte short, one byte long or in another case.
    for (const auto& k : cases) EXPECT_EQ(c.find(k.key.data(), k.key.size()), k.id) << k.key;
    // A null pointer with length 0 is a valid question and finds nothing.
    EXPECT_EQ(c.find(nullptr, 0), zt::kNoMetric);
}

TEST(Catalogue, InfoFillsTheWholeRecord) {
    Catalogue c;
    MetricDescriptor d = metric("disk.disk0.read", "disk.read");
    d.label = "disk0 read";
    d.unit = zt::MetricUnit::BytesPerSecond;
    d.kind = zt::MetricKind::Counter;
    d.group = zt::MetricGroup::Disk;
    d.recorded = 0;
    d.min = -1.5;
    d.max = 2.5;
    c.add(metric("cpu.load"));
    c.add(d);

    zt_metric_info info;
    // Filled with a non-zero pattern, so a byte that info leaves unwritten shows up in the checks
    // of the padding and of the string tails.
    std::memset(&info, 0xAB, sizeof info);
    c.info(1, info);
    EXPECT_EQ(info.id, 1u);
    EXPECT_EQ(info.parent_id, zt::kNoMetric);  // "disk.read" is not in this catalogue
    EXPECT_STREQ(info.key, "disk.disk0.read");
    EXPECT_STREQ(info.label, "disk0 read");
    EXPECT_EQ(info.unit, ZT_UNIT_BYTES_PER_S);
    EXPECT_EQ(info.kind, ZT_KIND_COUNTER);
    EXPECT_EQ(info.group, ZT_GROUP_DISK);
    EXPECT_EQ(info.recorded, 0u);
    EXPECT_EQ(info.min, -1.5);
    EXPECT_EQ(info.max, 2.5);
    EXPECT_EQ(info.padding0, 0u);
    EXPECT_EQ(info.padding1, 0u);
    // The bytes after each string's NUL are zeroed too.
    for (size_t i = std::strlen(info.key); i < sizeof info.key; ++i) EXPECT_EQ(info.key[i], 0) << i;
    for (size_t i = std::strlen(info.label); i < sizeof info.label; ++i) EXPECT_EQ(info.label[i], 0) << i;

    // The same descriptor in a catalogue that has its parent, added after it.
    Catalogue later;
    // The child goes in before its parent, when the parent has no id yet. The link can therefore
    // not be fixed when the child is added; info must answer it from what the catalogue holds by
    // then.
    later.add(d);
    later.add(metric("disk.read"));
    later.info(0, info);
    EXPECT_EQ(info.parent_id, 1u);
    // The record still holds parent_id 1 from the call before, so this also shows that info resets
    // the field.
    later.info(1, info);
    EXPECT_EQ(info.parent_id, zt::kNoMetric);  // empty parent
}

TEST(Catalogue, InfoCutsKeyAndLabelOnCharacterBoundaries) {
    // Label of 70 bytes with a three-byte character at bytes 62..64: the
    // 63-byte limit falls inside it, so it goes whole.
    std::string label = std::string(62, 'a') + "\xE2\x82\xAC" + std::string(5, 'b');
    ASSERT_EQ(label.size(), 70u);
    std::string key(120, 'k');
    Catalogue c;
    MetricDescriptor d = metric(key);
    d.label = label;
    c.add(d);
    zt_metric_info info;
    c.info(0, info);
    // 62 bytes, not 63: a cut at the limit would keep E2, the first byte of the three-byte
    // character, without the other two.
    EXPECT_EQ(std::string(info.label), std::string(62, 'a'));
    EXPECT_EQ(std::string(info.key), std::string(95, 'k'));

    // A label that fits exactly keeps its last character.
    std::string fits = std::string(60, 'a') + "\xE2\x82\xAC";
    // Another key, since the catalogue refuses a duplicate. The label is 60 + 3 = 63 bytes, just
    // the limit.
    d = metric("x");
    d.label = fits;
    c.add(d);
    c.info(1, info);
    EXPECT_EQ(std::string(info.label), fits);
}

// metric builds on these defaults, so changing one also changes the entries of the other tests.
// Recording is on unless a descriptor turns it off.
TEST(Catalogue, DefaultDescriptor) {
    MetricDescriptor d;
    EXPECT_EQ(d.key, "");
    EXPECT_EQ(d.label, "");
    EXPECT_EQ(d.unit, zt::MetricUnit::Ratio);
    EXPECT_EQ(d.kind, zt::MetricKind::Value);
    EXPECT_EQ(d.group, zt::MetricGroup::System);
    EXPECT_EQ(d.recorded, 1u);
    EXPECT_EQ(d.min, 0.0);
    EXPECT_EQ(d.max, 0.0);
    EXPECT_EQ(d.parent, "");
}

TEST(Catalogue, ManyAddsKeepEveryEntry) {
    Catalogue c;
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(c.add(metric("m." + std::to_string(i))), static_cast<uint32_t>(i));
    // Looks the keys up only after all adds, so an entry lost or renumbered while the catalogue
    // grew would be noticed. ASSERT stops at the first miss instead of reporting up to a thousand.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(c.find("m." + std::to_string(i)), static_cast<uint32_t>(i));
    EXPECT_EQ(c[999].key, "m.999");
}

TEST(MetricDescriptorRule, OnlyTheSimulatedRuleLeavesConstantsOut) {
    using zt::MetricKind;
    using zt::RecordedRule;
    struct Case {
        RecordedRule rule;
        MetricKind kind;
        uint32_t recorded;
    };
    // The four pairs show that recorded becomes 0 only when kNotConstants meets a Constant; a
    // Counter under the same rule stays 1, and kAll records constants too.
    for (const Case& c : {Case{RecordedRule::kAll, MetricKind::Constant, 1},
                          Case{RecordedRule::kAll, MetricKind::Value, 1},
                          Case{RecordedRule::kNotConstants, MetricKind::Constant, 0},
                          Case{RecordedRule::kNotConstants, MetricKind::Counter, 1}}) {
        MetricDescriptor d = zt::make_metric_descriptor("k", "label", zt::MetricUnit::Bytes, c.kind,
                                                        zt::MetricGroup::Disk, "p", -1.0, 2.0, c.rule);
        EXPECT_EQ(d.recorded, c.recorded) << static_cast<int>(c.rule) << " " << static_cast<int>(c.kind);
        EXPECT_EQ(d.min, -1.0);
        EXPECT_EQ(d.max, 2.0);
        EXPECT_EQ(d.parent, "p");
    }
}

TEST(Catalogue, UnitTokens) {
    // Plain numbers instead of enumerators, so renumbering the units fails here. 15 is the first
    // value past the named ones and 0xFFFFFFFF the largest; both must give "unknown" and not read
    // outside a table.
    const struct {
        uint32_t unit;
        const char* token;
    } cases[] = {
        {0, "ratio"},   {1, "bytes"},      {2, "bytes_per_s"}, {3, "per_s"},  {4, "celsius"},
        {5, "rpm"},     {6, "hz"},         {7, "watt"},        {8, "volt"},   {9, "ampere"},
        {10, "watt_hour"}, {11, "seconds"}, {12, "count"},     {13, "dbm"},   {14, "level"},
        {15, "unknown"}, {0xFFFFFFFFu, "unknown"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(zt::metric_unit_token(static_cast<zt::MetricUnit>(c.unit)), c.token) << c.unit;
}

TEST(SanitizeKeyPart, Table) {
    // Each input byte gives exactly one output byte: A-Z become lower case, a-z, digits, '-' and
    // '_' stay, the rest turn into '_'. The length is kept, but different names can meet: "a b"
    // and "a_b" both give "a_b".
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"ABC 1 d:", "abc_1_d_"},
        {"\\\\?\\Volume{4C1B02A8-8F0E-4B6D-9A01-23F1E2D3C4B5}\\",
         "____volume_4c1b02a8-8f0e-4b6d-9a01-23f1e2d3c4b5__"},
        {"\xC3\xA9t", "__t"},          // each byte of a two-byte character
        {"\xF0\x9F\x98\x80", "____"},  // and of a four-byte one
        {"a--b__c", "a--b__c"},        // kept as is, nothing merged
        {"  ", "__"},                  // nothing trimmed
        {"@[`{/:", "______"},          // the bytes next to each kept range
        {"AZaz09", "azaz09"},
        {std::string("a\0b", 3), "a_b"},
        {"\x7F\x80\xFF", "___"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zt::sanitize_key_part(c.in), c.out) << c.in;
        // The pointer form must give the same result, also for the input with a NUL in the middle,
        // which only the length carries through.
        EXPECT_EQ(zt::sanitize_key_part(c.in.data(), c.in.size()), c.out);
    }
}
