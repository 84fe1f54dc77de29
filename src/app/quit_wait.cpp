#include "app/quit_wait.hpp"

#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "core/logging.hpp"
#include "services/app_setup.hpp"
#include "services/sync.hpp"

namespace cairnote::app {

namespace {

spdlog::logger& log() { return core::logger(services::kAppLogTarget); }

// A command as the user knows it; `save` for one that stores what the user wrote or chose.
struct CommandWords {
    std::string_view command;
    std::string_view words;
    bool save = false;
};

// The commands that touch files or store the user's work, the ones a quit may wait for; any other
// one is "其他操作".
constexpr CommandWords kCommandWords[] = {
    {"update_note", "保存笔记", true},
    {"create_note", "新建笔记", true},
    {"save_note_image", "保存图片", true},
    {"save_note_image_from_path", "保存图片", true},
    {"create_task", "保存任务", true},
    {"update_task", "保存任务", true},
    {"create_template", "保存模板", true},
    {"update_template", "保存模板", true},
    {"set_config", "保存设置", true},
    {"scan_markdown_folder", "扫描 Markdown 文件夹"},
    {"import_selected_files", "导入 Markdown 文件"},
    {"open_markdown_file", "打开 Markdown 文件"},
    {"export_notes", "导出笔记"},
    {"export_single_note", "导出笔记"},
    {"import_pdfs", "导入 PDF"},
    {"attach_source_file", "附加文件"},
    {"read_file_as_base64", "读取文件"},
    {"convert_doc_to_docx_base64", "转换 Word 文档"},
    {"sync_export_to_file", "导出同步包"},
    {"sync_import_from_file", "导入同步包"},
    {"scan_orphan_images", "查找未使用的图片"},
    {"clean_orphan_images", "清理未使用的图片"},
    {"empty_trash", "清空回收站"},
};
constexpr std::string_view kOtherWords = "其他操作";
constexpr std::string_view kSyncRunWords = "与 WebDAV 同步";

// A read of the page (a list, a note, a search) loses nothing when it never runs: one waiting in
// the queue is not named.
bool is_read(std::string_view command) {
    for (std::string_view prefix : {"get_", "list_", "search_", "find_"})
        if (command.starts_with(prefix)) return true;
    return false;
}

const CommandWords* words_of(std::string_view command) {
    for (const auto& entry : kCommandWords)
        if (entry.command == command) return &entry;
    return nullptr;
}

// "保存笔记（2 项）、导入 Markdown 文件": the names in order of their first appearance, counted.
std::string listing(const std::vector<std::string_view>& names) {
    std::vector<std::pair<std::string_view, int>> counted;
    for (auto name : names) {
        auto found = std::ranges::find(counted, name, &std::pair<std::string_view, int>::first);
        if (found == counted.end()) counted.emplace_back(name, 1);
        else ++found->second;
    }
    std::string out;
    for (const auto& [name, count] : counted) {
        if (!out.empty()) out += "、";
        out += name;
        if (count > 1) out += fmt::format("（{} 项）", count);
    }
    return out;
}

}  // namespace

platform::MessageDialogOptions unfinished_work_question(const UnfinishedWork& work) {
    std::vector<std::string_view> running, queued;
    int saves = 0;
    for (const auto& command : work.commands) {
        if (!command.running && is_read(command.name)) continue;
        const CommandWords* words = words_of(command.name);
        (command.running ? running : queued).push_back(words ? words->words : kOtherWords);
        if (words && words->save) ++saves;
    }
    if (work.sync_run) running.push_back(kSyncRunWords);

    std::string detail;
    if (!running.empty()) detail += fmt::format("正在进行：{}\n", listing(running));
    if (!queued.empty()) detail += fmt::format("排队等候：{}\n", listing(queued));
    detail += "\n继续等待，它们会依次完成，之后 Cairnote 自动退出。如果某个操作卡在没有响应的文件夹或磁盘上"
              "（例如断开的网络位置、U 盘），可以立即退出，但这些操作都不会完成";
    detail += saves > 0 ? fmt::format("，尚未完成的 {} 次保存会丢失。", saves) : "。";
    return {
        .message = "Cairnote 正在退出，还有操作没有完成",
        .detail = std::move(detail),
        .title = "退出 Cairnote",
        .kind = platform::MessageKind::Warning,
        .ok_label = "立即退出",
        .cancel_label = "继续等待",
    };
}

void QuitWait::wait() {
    if (!started_) {
        started_ = true;
        parts_.put_away();
        // The thread outlives a quit at once, still waiting on a hung command; it reaches only
        // what stays until the process ends (this object, the dispatcher, the state).
        std::thread([this] {
            for (auto waited = kLogEvery; !parts_.dispatcher.finish_queued(kLogEvery); waited += kLogEvery)
                log().warn("退出时仍有命令未完成，继续等待（已等待 {} 秒）", waited.count());
            sync_phase_ = true;
            if (parts_.state && !services::finish_sync_runs(*parts_.state, services::kQuitSyncWait))
                log().warn("退出时同步仍未结束（已等待 {} 秒），下次启动时继续或撤销", services::kQuitSyncWait.count());
            parts_.post([this] { ended_ = true; });
        }).detach();
        parts_.after(kAskAfter, [this] {
            if (!over()) ask();
        });
    }
    parts_.run_until([this] { return over(); });
    if (parts_.question.is_open()) parts_.question.withdraw();
}

bool QuitWait::on_later_launch() {
    if (!started_) return false;
    log().info("[single-instance] 程序正在退出，新实例只让退出询问再次出现");
    if (!over()) ask();
    return true;
}

void QuitWait::ask() {
    if (parts_.question.is_open()) {
        parts_.question.bring_forward();
        return;
    }
    UnfinishedWork work{parts_.dispatcher.unfinished(), sync_phase_};
    if (work.commands.empty() && !work.sync_run) return;  // ending now
    log().warn("退出时仍有命令未完成，询问是否继续等待");
    parts_.question.ask(unfinished_work_question(work), [this](bool quit_now) {
        if (!quit_now) {
            log().info("用户选择继续等待未完成的命令");
            return;
        }
        std::string names;
        for (const auto& command : parts_.dispatcher.unfinished()) names += fmt::format("{}{}", names.empty() ? "" : ", ", command.name);
        log().warn("用户选择不再等待，立即退出，未完成的命令: {}", names);
        given_up_ = true;
    });
}

}  // namespace cairnote::app
