// The command path as the page reaches it: a command name and the bytes of its argument object
// go through the dispatcher's argument readers and the command body, on a small library held in
// memory. Input: the command name, a line feed, then the argument bytes (JSON or not).
//
// Commands that take a path of the machine (imports, exports, attachments, file reads) are left
// out: a fuzzer must not write or read files outside its own folder.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <sqlite3.h>
#include <unistd.h>

#include "commands/areas.hpp"
#include "commands/dispatcher.hpp"
#include "core/logging.hpp"
#include "database/open.hpp"

namespace {

using namespace cairnote;

constexpr std::string_view kLeftOut[] = {
    "scan_markdown_folder", "import_selected_files", "open_markdown_file",     "export_notes",
    "export_single_note",   "save_note_image_from_path", "clean_orphan_images", "import_pdfs",
    "convert_doc_to_docx_base64", "attach_source_file", "read_file_as_base64", "sync_export_to_file",
    "sync_import_from_file",
};

class NullSink final : public commands::EventSink {
public:
    void emit(std::string_view, const commands::Value&) override {}
};

struct Library {
    std::filesystem::path data_dir;
    core::Db seeded;  // the migrated, seeded library every input starts from

    Library() : seeded(open_seeded()) {
        char pattern[] = "/tmp/cairnote-fuzz-XXXXXX";
        if (!::mkdtemp(pattern)) std::abort();
        data_dir = pattern;
    }

    static core::Db open_seeded() {
        auto db = database::open_app_database(":memory:");
        if (!db) std::abort();
        auto seeded = db->execute_batch(
            "INSERT INTO folders (name, parent_id) VALUES ('A', NULL);"
            "INSERT INTO folders (name, parent_id) VALUES ('B', 1);"
            "INSERT INTO notes (title, content, folder_id) VALUES ('one', '# one\n[[two]] ![](x.png)', 1);"
            "INSERT INTO notes (title, content, folder_id) VALUES ('two', 'body', 2);"
            "INSERT INTO notes (title, content, is_daily, daily_date) VALUES ('2025-01-02', 'd', 1, '2025-01-02');"
            "INSERT INTO tags (name) VALUES ('t');"
            "INSERT INTO note_tags (note_id, tag_id) VALUES (1, 1);"
            "INSERT INTO note_links (source_id, target_id) VALUES (1, 2);"
            "INSERT INTO tasks (title, due_date) VALUES ('task', '2025-01-03');");
        if (!seeded) std::abort();
        return std::move(*db);
    }

    // A fresh copy of the seeded library, so that every input runs on the same data.
    std::shared_ptr<AppState> fresh_state() {
        auto db = core::Db::open(":memory:");
        if (!db) std::abort();
        sqlite3_backup* backup = sqlite3_backup_init(db->handle(), "main", seeded.handle(), "main");
        if (!backup) std::abort();
        sqlite3_backup_step(backup, -1);
        sqlite3_backup_finish(backup);
        if (!database::apply_connection_pragmas(*db)) std::abort();
        return std::make_shared<AppState>(data_dir, std::move(*db));
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    core::init_logging({.to_stdout = false, .file = std::nullopt});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Library library;
    static NullSink events;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto newline = input.find('\n');
    std::string name(input.substr(0, newline));
    std::string_view arg_bytes = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
    for (auto left_out : kLeftOut)
        if (name == left_out) return -1;
    auto index = commands::default_registry().find(name);
    if (!index || commands::command_table()[*index].mode != commands::Mode::Sync) return -1;

    static commands::Dispatcher dispatcher(commands::default_registry(),
                                           commands::CommandContext{nullptr, &events, library.data_dir}, 1);
    dispatcher.context().state = library.fresh_state();
    auto args = commands::Json::parse(arg_bytes, nullptr, false);
    bool answered = false;
    // A payload that is not JSON reaches the readers as raw bytes, as a bytes call would.
    dispatcher.invoke(name, args.is_discarded() ? nullptr : &args, [&](commands::Reply reply) {
        if (answered) std::abort();  // answered exactly once
        answered = true;
        (void)commands::envelope(reply);
    });
    if (!answered) std::abort();
    return 0;
}
