#pragma once
// The native dialogs: choosing files to open or a place to save, and the three message boxes.
// A dialog stays open while the user decides, so each answers through a callback, exactly once;
// an empty answer means the user cancelled.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cairnote::platform {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
};

struct OpenDialogOptions {
    std::string title;
    std::vector<FileFilter> filters;
    std::string default_path;
    bool multiple = false;
    bool directory = false;
};

struct SaveDialogOptions {
    std::string title;
    std::vector<FileFilter> filters;
    std::string default_path;
};

enum class MessageKind { Info, Warning, Error };

struct MessageDialogOptions {
    std::string message;
    std::string detail;        // a second, plainer paragraph under the message; may be empty
    std::string title;
    MessageKind kind = MessageKind::Info;
    std::string ok_label;      // empty: the toolkit's own wording
    std::string cancel_label;
};

template <typename T>
using DialogAnswer = std::function<void(std::optional<T>)>;

class Dialogs {
public:
    virtual ~Dialogs() = default;

    // The chosen files or folders (one unless `multiple`), as absolute paths.
    virtual void open(const OpenDialogOptions& options, DialogAnswer<std::vector<std::string>> answer) = 0;
    virtual void save(const SaveDialogOptions& options, DialogAnswer<std::string> answer) = 0;
    // Yes/No, OK/Cancel and OK boxes: true when the affirmative button was pressed.
    virtual void ask(const MessageDialogOptions& options, DialogAnswer<bool> answer) = 0;
    virtual void confirm(const MessageDialogOptions& options, DialogAnswer<bool> answer) = 0;
    virtual void message(const MessageDialogOptions& options, DialogAnswer<bool> answer) = 0;
};

// One OK/Cancel question that stays on screen until it is answered, and that the program can
// bring forward again or take back (when what it asked about settled itself).
class StandingQuestion {
public:
    virtual ~StandingQuestion() = default;
    // Opens the question unless it is open already; `answer(true)` for OK. Each opening answers
    // at most once, and never after withdraw().
    virtual void ask(const MessageDialogOptions& options, std::function<void(bool)> answer) = 0;
    virtual bool is_open() const = 0;
    virtual void bring_forward() = 0;
    virtual void withdraw() = 0;
};

}  // namespace cairnote::platform
