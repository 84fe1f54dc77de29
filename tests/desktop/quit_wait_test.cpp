// The end of the program with commands still unfinished: the real dispatcher with a command that
// hangs until the test lets it go, a main loop of the test's own (jobs run in the order they were
// posted) and a question that records what it was asked.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "app/quit_wait.hpp"
#include "desktop/desktop_support.hpp"

namespace cairnote {
namespace {

using app::QuitWait;
using app::UnfinishedWork;
using commands::UnfinishedCommand;

const std::string kAdvice =
    "继续等待，它们会依次完成，之后 Cairnote 自动退出。如果某个操作卡在没有响应的文件夹或磁盘上（例如断开的网络位置、U "
    "盘），可以立即退出，但这些操作都不会完成";

TEST(QuitWaitTest, TheQuestionNamesWhatIsUnfinishedAndWhatQuittingNowLoses) {
    struct Case {
        std::string name;
        UnfinishedWork work;
        std::string listed;
        std::string lost;
    } cases[] = {
        {"a hung import with saves behind it",
         {{{"import_selected_files", true}, {"update_note", false}, {"update_note", false}}},
         "正在进行：导入 Markdown 文件\n排队等候：保存笔记（2 项）\n",
         "，尚未完成的 2 次保存会丢失。"},
        {"queued reads are not named; a command without words is 其他操作",
         {{{"scan_markdown_folder", true}, {"list_notes", false}, {"get_note", false}, {"toggle_pin", false}}},
         "正在进行：扫描 Markdown 文件夹\n排队等候：其他操作\n",
         "。"},
        {"a read that runs is named", {{{"get_note", true}}}, "正在进行：其他操作\n", "。"},
        {"two commands with the same words count together, in order of first appearance",
         {{{"export_notes", true}, {"save_note_image", false}, {"create_note", false}, {"save_note_image_from_path", false}}},
         "正在进行：导出笔记\n排队等候：保存图片（2 项）、新建笔记\n",
         "，尚未完成的 3 次保存会丢失。"},
        {"a sync run left alone", {{}, true}, "正在进行：与 WebDAV 同步\n", "。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto question = app::unfinished_work_question(c.work);
        EXPECT_EQ(question.message, "Cairnote 正在退出，还有操作没有完成");
        EXPECT_EQ(question.detail, c.listed + "\n" + kAdvice + c.lost);
        EXPECT_EQ(question.title, "退出 Cairnote");
        EXPECT_EQ(question.ok_label, "立即退出");
        EXPECT_EQ(question.cancel_label, "继续等待");
    }
}

// The main loop: jobs from any thread, run on the test's thread in the order they came.
class Loop {
public:
    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        posted_.notify_one();
    }
    void run_next() {
        std::unique_lock lock(mutex_);
        posted_.wait(lock, [&] { return !jobs_.empty(); });
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
    }
    void run_until(const std::function<bool()>& done) {
        while (!done()) run_next();
    }

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> jobs_;
};

// A library whose import hangs until the test lets it go, and the quit's parts around it.
struct Ending {
    Ending() {
        registry.add("import_selected_files", [this](const commands::Args&, commands::CommandContext&) -> commands::Reply {
            hanging.set_value();
            released.wait();
            return commands::Value(nullptr);
        });
        registry.add("update_note", [this](const commands::Args&, commands::CommandContext&) -> commands::Reply {
            ++saves;
            return commands::Value(nullptr);
        });
    }

    QuitWait quit_wait() {
        return QuitWait({
            .dispatcher = dispatcher,
            .state = nullptr,
            .question = question,
            .put_away = [this] { ++put_away; },
            .post = [this](std::function<void()> job) { loop.post(std::move(job)); },
            .after =
                [this](std::chrono::milliseconds delay, std::function<void()> job) {
                    EXPECT_EQ(delay, QuitWait::kAskAfter);
                    timers.push_back(std::move(job));
                },
            .run_until = [this](const std::function<bool()>& done) { loop.run_until(done); },
        });
    }
    void send(std::string command) {
        dispatcher.submit(std::move(command), commands::Json::object(), [](commands::Reply) {});
    }
    void hang_an_import() {
        send("import_selected_files");
        hanging_now.wait();
    }
    // Steps that run on the main loop once the quit waits, in this order.
    void then(std::function<void()> step) { loop.post(std::move(step)); }
    void time_passes() {
        for (auto& job : std::exchange(timers, {})) job();
    }

    commands::Registry registry;
    commands::Dispatcher dispatcher{registry, commands::CommandContext{}};
    std::promise<void> hanging, release;
    std::future<void> hanging_now = hanging.get_future();
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> saves{0};
    testing::RecordingQuestion question;
    Loop loop;
    std::vector<std::function<void()>> timers;
    int put_away = 0;
};

TEST(QuitWaitTest, NothingUnfinishedEndsWithoutAQuestion) {
    Ending ending;
    ending.send("update_note");
    auto quit = ending.quit_wait();
    EXPECT_FALSE(quit.on_later_launch());
    quit.wait();
    ending.time_passes();
    EXPECT_EQ(ending.put_away, 1);
    EXPECT_EQ(ending.saves.load(), 1);
    EXPECT_TRUE(ending.question.log.empty());
    EXPECT_TRUE(quit.on_later_launch());  // the window stays away to the end
}

TEST(QuitWaitTest, KeepingOnWaitingStoresEverySaveAndALaterLaunchAsksAgain) {
    Ending ending;
    ending.hang_an_import();
    ending.send("update_note");
    ending.send("update_note");
    auto quit = ending.quit_wait();
    ending.then([&] {
        EXPECT_TRUE(ending.question.log.empty());  // not asked before the wait has lasted
        ending.time_passes();
        EXPECT_EQ(ending.question.log, (std::vector<std::string>{"ask"}));
        ending.question.answer(false);
    });
    ending.then([&] {
        EXPECT_TRUE(quit.on_later_launch());
        EXPECT_TRUE(quit.on_later_launch());
        EXPECT_EQ(ending.question.log, (std::vector<std::string>{"ask", "ask", "forward"}));
        ending.release.set_value();
    });
    quit.wait();  // ends once the import and the saves behind it have
    EXPECT_EQ(ending.saves.load(), 2);
    EXPECT_EQ(ending.question.log, (std::vector<std::string>{"ask", "ask", "forward", "withdraw"}));
    EXPECT_EQ(ending.question.asked[0].detail, "正在进行：导入 Markdown 文件\n排队等候：保存笔记（2 项）\n\n" + kAdvice + "，尚未完成的 2 次保存会丢失。");
    EXPECT_EQ(ending.put_away, 1);
}

TEST(QuitWaitTest, QuittingNowEndsTheWaitWhileTheCommandStillHangs) {
    Ending ending;
    ending.hang_an_import();
    ending.send("update_note");
    auto quit = ending.quit_wait();
    ending.then([&] {
        ending.time_passes();
        ending.question.answer(true);
    });
    quit.wait();
    EXPECT_EQ(ending.saves.load(), 0);
    EXPECT_EQ(ending.dispatcher.unfinished(),
              (std::vector<UnfinishedCommand>{{"import_selected_files", true}, {"update_note", false}}));
    quit.wait();  // an exit asked for again ends at once too
    // The process would end here; the test lets the import go and the waiting thread finish.
    ending.release.set_value();
    ending.loop.run_next();
    EXPECT_EQ(ending.saves.load(), 1);
}

}  // namespace
}  // namespace cairnote
