/*
 * Runs the folder commands (create, rename, list, delete, move, reorder) through a command harness
 * over a temporary database, and also calls the tree builder directly. The fixture creates folders
 * through create_folder, so trimming and parent checks apply. Notes and raw SQL go straight to the
 * database through the shared state, so tests can plant rows the commands refuse to make, such as
 * parent loops, self-parents and orphans. app.run answers reply text, either JSON or an "ERR"
 * line, and app.call answers parsed Json or an error. Expected replies rely on ids starting at 1,
 * because gtest builds a new fixture for every test.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "commands/areas.hpp"
#include "services/folders.hpp"
#include "support/lib/command_harness.hpp"

namespace cairnote {
namespace {

using core::Json;

// Members are initialized in declaration order: dir exists before the harness gets its path, and
// state copies app.state only after app is built. Reordering these three fields would break that.
class FoldersTest : public ::testing::Test {
protected:
    testing::TempDir dir;
    testing::CommandHarness app{dir.path()};
    std::shared_ptr<AppState> state = app.state;

    // The parent is sent as JSON null when absent. Any error reply is thrown as runtime_error,
    // which fails the calling test at setup instead of letting it run on with a bad id.
    std::int64_t folder(std::string name, std::optional<std::int64_t> parent = std::nullopt) {
        auto reply = app.call("create_folder", {{"name", name}, {"parentId", parent ? Json(*parent) : Json(nullptr)}});
        if (!reply) throw std::runtime_error(reply.error());
        return (*reply)["id"].get<std::int64_t>();
    }
    // Skips the commands and inserts the row directly, titled 'n'. trashed sets is_deleted to 1 so
    // tests can check which rules ignore trashed notes. Returns the new row id.
    std::int64_t note(std::optional<std::int64_t> folder_id, bool trashed = false) {
        auto db = testing::expect_ok(state->lock_db());
        testing::expect_ok(db->execute("INSERT INTO notes (title, folder_id, is_deleted) VALUES ('n', ?1, ?2)",
                                       folder_id, trashed ? 1 : 0));
        return db->last_insert_rowid();
    }
    // Accepts several statements in one batch, which tests use to plant parent links and triggers.
    void sql(std::string_view statement) {
        auto db = testing::expect_ok(state->lock_db());
        testing::expect_ok(db->execute_batch(statement));
    }
    // Reads one integer from the first row, for example the result of a COUNT(*) query.
    std::int64_t count(std::string_view query) {
        auto db = testing::expect_ok(state->lock_db());
        return testing::expect_ok(db->query_row(query, core::read_i64));
    }
    // The tree as "name(note_count)[children]" text, siblings joined by commas.
    static std::string shape(const Json& folders) {
        std::string out;
        for (const auto& f : folders) {
            if (!out.empty()) out += ",";
            out += f["name"].get<std::string>() + "(" + std::to_string(f["note_count"].get<std::uint64_t>()) + ")";
            // A leaf prints as "b(0)" with no brackets, so an empty children array never shows as
            // "[]".
            if (!f["children"].empty()) out += "[" + shape(f["children"]) + "]";
        }
        return out;
    }
};

TEST_F(FoldersTest, CreateTrimsTheNameAndAnswersTheStoredFolder) {
    // U+3000 is an ideographic space. Because it is trimmed, trimming covers Unicode whitespace
    // and not only ASCII.
    EXPECT_EQ(app.run("create_folder", {{"name", "\u3000 Work  "}}),
              R"({"id":1,"name":"Work","parent_id":null,"sort_order":0,"children":[],"note_count":0})");
    EXPECT_EQ(app.run("create_folder", {{"name", "Sub"}, {"parentId", 1}}),
              R"({"id":2,"name":"Sub","parent_id":1,"sort_order":0,"children":[],"note_count":0})");

    // A name made only of tab, space and U+3000 gets the same refusal as an empty one. parentId 99
    // passes validation and fails on the database foreign key.
    struct Case {
        const char* name;
        Json args;
        const char* reply;
    } cases[] = {
        {"blank name", {{"name", " \t\u3000"}}, "ERR 参数无效: 文件夹名称不能为空"},
        {"empty name", {{"name", ""}}, "ERR 参数无效: 文件夹名称不能为空"},
        {"missing parent", {{"name", "x"}, {"parentId", 99}}, "ERR 数据库错误: FOREIGN KEY constraint failed"},
    };
    for (const auto& c : cases) EXPECT_EQ(app.run("create_folder", c.args), c.reply) << c.name;
    // Only the two successful creates left rows, so none of the three refused calls wrote
    // anything.
    EXPECT_EQ(count("SELECT COUNT(*) FROM folders"), 2);
}

TEST_F(FoldersTest, RenameTrimsAndRefusesBlankOrMissing) {
    auto id = folder("old");
    // Success answers JSON null. The listing below shows the stored name with its spaces trimmed.
    EXPECT_EQ(app.run("rename_folder", {{"id", id}, {"name", "  new "}}), "null");
    EXPECT_EQ(app.run("list_folders"), R"([{"id":1,"name":"new","parent_id":null,"sort_order":0,"children":[],"note_count":0}])");
    EXPECT_EQ(app.run("rename_folder", {{"id", id}, {"name", "  "}}), "ERR 参数无效: 文件夹名称不能为空");
    // An unknown id is reported as not found instead of being treated as a silent no-op update.
    EXPECT_EQ(app.run("rename_folder", {{"id", 42}, {"name", "x"}}), "ERR 未找到: 文件夹 42 不存在");
}

TEST_F(FoldersTest, TreeIsOrderedBySortOrderThenNameAndCountsOwnNotesOnly) {
    auto b = folder("b");
    auto a = folder("a");
    auto last = folder("Z-last");
    auto child = folder("child", a);
    folder("grandchild", child);
    note(a);
    note(a, /*trashed=*/true);  // trashed notes still count
    note(child);
    // In byte order "Z" (0x5A) sorts before lowercase letters. Raising Z-last to sort_order 1
    // shows that sort_order decides first and the name only breaks ties.
    sql("UPDATE folders SET sort_order = 1 WHERE id = " + std::to_string(last));
    (void)b;
    // a(2) counts its live and its trashed note but not child's note, so counts are not summed up
    // the tree.
    auto reply = app.call("list_folders");
    ASSERT_TRUE(reply) << reply.error();
    // Byte order puts "b" after "a" at equal sort_order; sort_order 1 comes after both.
    EXPECT_EQ(shape(*reply), "a(2)[child(1)[grandchild(0)]],b(0),Z-last(0)");
}

TEST_F(FoldersTest, OrphanedAndLoopedRowsAreLeftOutOfTheTree) {
    auto top = folder("top");
    auto x = folder("x");
    auto y = folder("y");
    auto self = folder("self");
    // Parent links that the commands never make, as a synced database may bring them.
    sql(fmt::format("UPDATE folders SET parent_id = {0} WHERE id = {1}; UPDATE folders SET parent_id = {1} WHERE id = {0};"
                    "UPDATE folders SET parent_id = {2} WHERE id = {2};",
                    y, x, self));
    // With foreign keys off, the row can name parent 777, which does not exist. Turning them back
    // on in the same batch keeps the later commands checked.
    sql("PRAGMA foreign_keys = OFF; INSERT INTO folders (name, parent_id) VALUES ('orphan', 777); "
        "PRAGMA foreign_keys = ON;");
    // x and y point at each other and self points at itself. None of them reaches a top-level
    // folder, so all three are dropped along with the orphan.
    auto reply = app.call("list_folders");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(shape(*reply), "top(0)");
    (void)top;
}

TEST_F(FoldersTest, BuildFolderTreeNestsAlongParentLinksOnly) {
    // Each row's name is its id as text, so only the id and parent link matter to the tree.
    auto row = [](std::int64_t id, std::optional<std::int64_t> parent) {
        model::Folder folder;
        folder.id = id;
        folder.name = std::to_string(id);
        folder.parent_id = parent;
        return folder;
    };
    // Prints the tree as ids, with children in brackets and a space after every entry. Folder 3
    // holding 2, followed by 1, gives "3[2 ] 1 ".
    auto ids = [](const std::vector<model::Folder>& tree) {
        std::string out;
        // The lambda takes itself as its first argument so it can recurse, since a lambda cannot
        // name itself.
        auto walk = [&](auto& self, const std::vector<model::Folder>& level) -> void {
            for (const auto& f : level) {
                out += std::to_string(f.id);
                if (!f.children.empty()) {
                    out += "[";
                    self(self, f.children);
                    out += "]";
                }
                out += " ";
            }
        };
        walk(walk, tree);
        return out;
    };
    // parent picks the level to start from, and nullopt means the top level. The cases show that
    // input order is kept among siblings, that a child listed before its parent still attaches,
    // and that rows reaching no start are dropped.
    struct Case {
        const char* name;
        std::vector<model::Folder> flat;
        std::optional<std::int64_t> parent;
        const char* tree;
    } cases[] = {
        {"empty", {}, std::nullopt, ""},
        {"flat order kept", {row(3, {}), row(1, {}), row(2, 3)}, std::nullopt, "3[2 ] 1 "},
        {"children before parent in the list", {row(2, 1), row(1, {})}, std::nullopt, "1[2 ] "},
        {"orphan left out", {row(1, {}), row(2, 9)}, std::nullopt, "1 "},
        {"loop left out", {row(1, 2), row(2, 1), row(3, {})}, std::nullopt, "3 "},
        {"start below the top", {row(1, {}), row(2, 1), row(3, 2)}, 1, "2[3 ] "},
        {"start inside a loop ends", {row(1, 2), row(2, 1)}, 1, "2[1 ] "},
    };
    // In "start inside a loop ends", starting at 1 yields 2, and 2 holds 1 again. The expected
    // "2[1 ] " shows the walk stops there instead of descending forever.
    for (const auto& c : cases) EXPECT_EQ(ids(services::build_folder_tree(c.flat, c.parent)), c.tree) << c.name;
}

TEST_F(FoldersTest, DeleteIsRefusedWhileTheFolderHoldsSubFoldersOrLiveNotes) {
    auto with_child = folder("with child");
    folder("child", with_child);
    auto with_note = folder("with note");
    note(with_note);
    auto only_trashed = folder("only trashed");
    // The trashed note's id is kept so the test can check, after the delete, what happened to the
    // note.
    auto trashed = note(only_trashed, /*trashed=*/true);
    auto empty = folder("empty");

    struct Case {
        const char* name;
        std::int64_t id;
        const char* reply;
    } cases[] = {
        {"empty sub-folder blocks", with_child, "ERR 参数无效: 该文件夹下还有子文件夹或笔记，请先清空后再删除"},
        {"live note blocks", with_note, "ERR 参数无效: 该文件夹下还有子文件夹或笔记，请先清空后再删除"},
        {"trashed notes do not block", only_trashed, "null"},
        {"empty folder", empty, "null"},
        {"missing folder", 404, "ERR 未找到: 文件夹 404 不存在"},
    };
    for (const auto& c : cases) EXPECT_EQ(app.run("delete_folder", {{"id", c.id}}), c.reply) << c.name;
    // Deleting only_trashed kept its trashed note, which now has a NULL folder_id and was not
    // removed with the folder.
    EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM notes WHERE id = {} AND folder_id IS NULL", trashed)), 1);
    // Five folders were made and two deletes succeeded, so three remain.
    EXPECT_EQ(count("SELECT COUNT(*) FROM folders"), 3);
}

TEST_F(FoldersTest, MoveRefusesItselfAndItsDescendants) {
    auto root = folder("root");
    auto child = folder("child", root);
    auto grandchild = folder("grandchild", child);
    auto other = folder("other");

    // Cases run in order against one tree. The refused moves change nothing, then grandchild moves
    // under other, then child moves to the top. A missing parent fails on the foreign key, while a
    // missing folder is caught earlier as not found.
    struct Case {
        const char* name;
        std::int64_t id;
        Json new_parent;
        const char* reply;
    } cases[] = {
        {"into itself", root, root, "ERR 参数无效: 不能把文件夹移到自身"},
        {"into its child", root, child, "ERR 参数无效: 不能把文件夹移到自己的子孙中"},
        {"into its grandchild", root, grandchild, "ERR 参数无效: 不能把文件夹移到自己的子孙中"},
        {"missing folder", 404, other, "ERR 未找到: 文件夹 404 不存在"},
        {"missing parent", child, 404, "ERR 数据库错误: FOREIGN KEY constraint failed"},
        {"under another branch", grandchild, other, "null"},
        {"to the top", child, nullptr, "null"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app.run("move_folder", {{"id", c.id}, {"newParentId", c.new_parent}}), c.reply) << c.name;
    // With child moved to the top and grandchild under other, root is left with no children. The
    // three top-level folders all have sort_order 0, so they sort by name.
    auto reply = app.call("list_folders");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(shape(*reply), "child(0),other(0)[grandchild(0)],root(0)");
}

TEST_F(FoldersTest, AStoredLoopAboveTheNewParentIsRefusedInsteadOfWalkedForever) {
    auto moved = folder("moved");
    auto a = folder("a");
    auto b = folder("b", a);
    // a and b now point at each other, so following parents upward from either one never reaches
    // the top.
    sql(fmt::format("UPDATE folders SET parent_id = {} WHERE id = {}", b, a));  // a -> b -> a
    auto self = folder("self");
    sql(fmt::format("UPDATE folders SET parent_id = {0} WHERE id = {0}", self));

    // The move into a is refused as a descendant move. The upward walk meets the stored loop and
    // stops with a refusal instead of running forever. The self-parented folder below is refused
    // the same way.
    EXPECT_EQ(app.run("move_folder", {{"id", moved}, {"newParentId", a}}), "ERR 参数无效: 不能把文件夹移到自己的子孙中");
    EXPECT_EQ(app.run("move_folder", {{"id", moved}, {"newParentId", self}}),
              "ERR 参数无效: 不能把文件夹移到自己的子孙中");
    // Neither refused move wrote anything, so moved is still a top-level folder.
    EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM folders WHERE id = {} AND parent_id IS NULL", moved)), 1);
}

TEST_F(FoldersTest, ReorderNumbersTheGivenFoldersInOneTransaction) {
    for (auto name : {"f1", "f2", "f3", "f4", "f5"}) folder(name);
    // Giving f1 a distinct value shows afterwards that folders left out of the list keep their
    // sort_order.
    sql("UPDATE folders SET sort_order = 9 WHERE id = 1");

    // Position is the index in the list, so 5 gets 0, 404 gets 1 with no row to update, and 3 gets
    // 2.
    EXPECT_EQ(app.run("reorder_folders", {{"orderedIds", {5, 404, 3}}}), "null");
    // Returns "id:sort_order" for every folder, ordered by id.
    auto orders = [&] {
        auto db = testing::expect_ok(state->lock_db());
        return testing::expect_ok(db->query_all("SELECT id || ':' || sort_order FROM folders ORDER BY id",
                                                model::text_from_row));
    };
    // Positions count every listed id, the unknown one included; unlisted folders keep theirs.
    EXPECT_EQ(orders(), (std::vector<std::string>{"1:9", "2:0", "3:2", "4:0", "5:0"}));
    // An empty list is accepted and changes nothing.
    EXPECT_EQ(app.run("reorder_folders", {{"orderedIds", Json::array()}}), "null");
    EXPECT_EQ(orders(), (std::vector<std::string>{"1:9", "2:0", "3:2", "4:0", "5:0"}));

    // A statement failing part-way undoes the updates made before it.
    sql("CREATE TRIGGER refuse_four BEFORE UPDATE OF sort_order ON folders WHEN new.id = 4 "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // The trigger aborts any sort_order update on folder 4. By then folders 1 and 2 were already
    // set to 0 and 1, and the unchanged values afterwards show those updates were rolled back.
    EXPECT_EQ(app.run("reorder_folders", {{"orderedIds", {1, 2, 4, 5}}}), "ERR 数据库错误: refused");
    EXPECT_EQ(orders(), (std::vector<std::string>{"1:9", "2:0", "3:2", "4:0", "5:0"}));
    auto db = testing::expect_ok(state->lock_db());
    // The failed reorder also closed its transaction instead of leaving it open on the connection.
    EXPECT_FALSE(db->in_transaction());
}

}  // namespace
}  // namespace cairnote
