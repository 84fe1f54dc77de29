#pragma once
// The native dialogs: GtkFileChooserNative for choosing files (the desktop portal's chooser where
// there is one) and GTK message boxes, each modal to the main window. They answer when the user
// has decided; the main loop keeps running meanwhile.

#include <functional>

#include "platform/dialogs.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkDialog GtkDialog;

namespace cairnote::platform::gtk {

class GtkDialogs final : public Dialogs {
public:
    explicit GtkDialogs(GtkWindow* parent) : parent_(parent) {}

    void open(const OpenDialogOptions& options, DialogAnswer<std::vector<std::string>> answer) override;
    void save(const SaveDialogOptions& options, DialogAnswer<std::string> answer) override;
    void ask(const MessageDialogOptions& options, DialogAnswer<bool> answer) override;
    void confirm(const MessageDialogOptions& options, DialogAnswer<bool> answer) override;
    void message(const MessageDialogOptions& options, DialogAnswer<bool> answer) override;

private:
    enum class Buttons { YesNo, OkCancel, Ok };
    void message_box(const MessageDialogOptions& options, Buttons buttons, DialogAnswer<bool> answer);

    GtkWindow* parent_;
};

// A standing OK/Cancel message box, modal to the main window; its OK button is drawn as the
// destructive action (it is asked before something that cannot be undone). Without a parent it is
// a window of its own in the middle of the screen (asked while the main window is put away).
class GtkStandingQuestion final : public StandingQuestion {
public:
    explicit GtkStandingQuestion(GtkWindow* parent) : parent_(parent) {}
    ~GtkStandingQuestion() override { withdraw(); }
    GtkStandingQuestion(const GtkStandingQuestion&) = delete;
    GtkStandingQuestion& operator=(const GtkStandingQuestion&) = delete;

    void ask(const MessageDialogOptions& options, std::function<void(bool)> answer) override;
    bool is_open() const override { return dialog_ != nullptr; }
    void bring_forward() override;
    void withdraw() override;

    // The open dialog, for the desktop suite; none while closed.
    GtkWidget* dialog() const { return dialog_; }

private:
    static void on_response(GtkDialog* dialog, int response, GtkStandingQuestion* self);

    GtkWindow* parent_;
    GtkWidget* dialog_ = nullptr;
    std::function<void(bool)> answer_;
};

}  // namespace cairnote::platform::gtk
