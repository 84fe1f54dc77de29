#pragma once
// The native dialogs: GtkFileChooserNative for choosing files (the desktop portal's chooser where
// there is one) and GTK message boxes, each modal to the main window. They answer when the user
// has decided; the main loop keeps running meanwhile.

#include "platform/dialogs.hpp"

typedef struct _GtkWindow GtkWindow;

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

}  // namespace cairnote::platform::gtk
