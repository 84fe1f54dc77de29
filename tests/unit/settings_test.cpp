/*
 * Tests the key-value settings service on a fresh test database. It covers the three seeded
 * entries, the time stamps an upsert keeps or renews, the rules for keys and values, and the
 * not-found errors. It also checks how reads behave on a non-text value and after the lock is
 * poisoned. The stamps helper reads created_at and updated_at for one key straight from
 * app_config.
 */
#include <gtest/gtest.h>

#include <thread>

#include "services/settings.hpp"
#include "support/lib/test_support.hpp"

namespace cairnote {
namespace {

using testing::TempDir;

class SettingsTest : public ::testing::Test {
protected:
    TempDir dir;
    std::shared_ptr<AppState> state = testing::make_test_state(dir.path());

    std::pair<std::string, std::string> stamps(const std::string& key) {
        // Holds the lock only for this one query, so the service calls that follow can take it.
        auto db = state->lock_db().value();
        return db->query_row(
                     "SELECT created_at, updated_at FROM app_config WHERE key = ?1",
                     [](const core::Row& r) -> Result<std::pair<std::string, std::string>> {
                         return std::pair{TRY(r.text(0)), TRY(r.text(1))};
                     },
                     key)
            .value();
    }
};

// get_all_config returns the rows ordered by key, and to_json emits only the key and the value,
// not the time stamps.
TEST_F(SettingsTest, NewDatabaseHoldsTheThreeSeedsInKeyOrder) {
    auto all = services::get_all_config(*state).value();
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& c : all) pairs.emplace_back(c.key, c.value);
    EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{
                         {"language", "zh-CN"}, {"sidebar_collapsed", "false"}, {"theme", "light"}}));
    EXPECT_EQ(model::to_json(all.front()).dump(), R"({"key":"language","value":"zh-CN"})");
}

// The first set inserts a row with equal stamps. Both stamps are then pushed back to a fixed past
// time, and a second set must keep created_at and renew updated_at, so the set updates the row in
// place.
TEST_F(SettingsTest, UpsertKeepsCreationTimeAndStampsUpdate) {
    ASSERT_TRUE(services::set_config(*state, "sync.auto_enabled", "true").has_value());
    auto [created, updated] = stamps("sync.auto_enabled");
    EXPECT_EQ(created, updated);
    {
        auto db = state->lock_db().value();
        ASSERT_TRUE(db->execute_batch("UPDATE app_config SET created_at = '2000-01-01 00:00:00', updated_at = "
                                      "'2000-01-01 00:00:00' WHERE key = 'sync.auto_enabled'")
                        .has_value());
    }
    ASSERT_TRUE(services::set_config(*state, "sync.auto_enabled", "false").has_value());
    auto [created2, updated2] = stamps("sync.auto_enabled");
    EXPECT_EQ(created2, "2000-01-01 00:00:00");
    EXPECT_NE(updated2, "2000-01-01 00:00:00");
    EXPECT_EQ(services::get_config(*state, "sync.auto_enabled").value(), "false");
}

// An empty key is refused and adds no row, but a key made of spaces and an empty value are both
// stored. get_config and delete_config on an absent key give the same not-found error, so deleting
// the same key a second time fails.
TEST_F(SettingsTest, KeyRulesAndMissingKeyTexts) {
    EXPECT_EQ(services::set_config(*state, "", "x").error().display(), "参数无效: 配置键不能为空");
    EXPECT_EQ(services::get_all_config(*state).value().size(), 3u);
    ASSERT_TRUE(services::set_config(*state, "  ", "blank key is allowed").has_value());
    ASSERT_TRUE(services::set_config(*state, "empty", "").has_value());
    EXPECT_EQ(services::get_config(*state, "empty").value(), "");

    EXPECT_EQ(services::get_config(*state, "nope").error().display(), "未找到: 配置项 'nope' 不存在");
    EXPECT_EQ(services::delete_config(*state, "nope").error().display(), "未找到: 配置项 'nope' 不存在");
    EXPECT_TRUE(services::delete_config(*state, "empty").has_value());
    EXPECT_EQ(services::delete_config(*state, "empty").error().display(), "未找到: 配置项 'empty' 不存在");
}

// A blob value cannot be read as text, so get_config_value answers nullopt, just as it does for an
// absent key. Once the lock is poisoned, both reads and writes report it as an error.
TEST_F(SettingsTest, ReadFailuresLookLikeAMissingKeyButAPoisonedLockDoesNot) {
    {
        auto db = state->lock_db().value();
        ASSERT_TRUE(db->execute_batch("INSERT INTO app_config (key, value) VALUES ('blob', X'00')").has_value());
    }
    EXPECT_EQ(services::get_config_value(*state, "blob").value(), std::nullopt);
    EXPECT_THROW(
        {
            auto db = state->lock_db();
            throw std::logic_error("bug");
        },
        std::logic_error);
    EXPECT_EQ(services::get_config_value(*state, "theme").error().display(), "poisoned lock: another task failed inside");
    EXPECT_EQ(services::set_config(*state, "a", "b").error().display(), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace cairnote
