/*
 * Implements the GTK file choosers and message boxes. open and save build a GtkFileChooserNative
 * with filters and a starting place. message_box builds a GtkMessageDialog with labelled buttons.
 * Each hands the caller's answer callback to its "response" handler through a heap PendingChoice,
 * which the handler takes back and frees after tearing the dialog down. GtkStandingQuestion
 * instead keeps its one dialog and answer as members, so it can be raised or withdrawn while open.
 */
#include "platform/gtk/gtk_dialogs.hpp"

#include <gtk/gtk.h>

#include <filesystem>
#include <utility>

namespace cairnote::platform::gtk {

namespace {

// GTK 3 matches filter patterns with case; "*.[mM][dD]" takes both spellings.
std::string any_case_pattern(const std::string& extension) {
    std::string pattern = "*.";
    // Letters become a bracket pair of both cases, and other characters are copied as they are.
    // For "md", 'm' gives "[mM]" and 'd' gives "[dD]", so the result is "*.[mM][dD]". For "tar.gz"
    // the inner dot stays literal, giving "*.[tT][aA][rR].[gG][zZ]". Only ASCII letters are
    // folded; each byte of a non-ASCII character is copied unchanged.
    for (char c : extension) {
        char lower = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        char upper = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        // A character with no case (digit, dot, any non-ASCII byte) has lower == upper, so it is
        // appended bare rather than as a one-character bracket.
        if (lower == upper) pattern.push_back(c);
        else pattern += std::string("[") + lower + upper + "]";
    }
    return pattern;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    for (const auto& filter : filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (const auto& extension : filter.extensions) {
            // An extension of "*" adds the bare pattern "*", which matches every name, including
            // names without a dot, instead of going through any_case_pattern.
            if (extension == "*") gtk_file_filter_add_pattern(gtk_filter, "*");
            else gtk_file_filter_add_pattern(gtk_filter, any_case_pattern(extension).c_str());
        }
        // The chooser takes ownership of the newly created filter, so no unref follows here.
        gtk_file_chooser_add_filter(chooser, gtk_filter);
    }
}

// An existing directory becomes the starting folder as it is. Any other path starts in its parent
// when that parent is a directory, and a save dialog also proposes the last component as the file
// name. Saving "/home/u/notes/a.md" opens in "/home/u/notes" with "a.md" filled in; opening the
// same path sets only the folder.
void set_default_path(GtkFileChooser* chooser, const std::string& path, bool saving) {
    if (path.empty()) return;
    // Passed to is_directory so an unreadable or missing path counts as not a directory instead of
    // throwing; the chooser then keeps its own default folder.
    std::error_code error;
    std::filesystem::path target(path);
    if (std::filesystem::is_directory(target, error)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
        return;
    }
    if (target.has_parent_path() && std::filesystem::is_directory(target.parent_path(), error))
        gtk_file_chooser_set_current_folder(chooser, target.parent_path().c_str());
    // Checked apart from the folder step, so a bare "a.md" (no parent path) still fills the name
    // field of a save dialog.
    if (saving && target.has_filename()) gtk_file_chooser_set_current_name(chooser, target.filename().c_str());
}

// The text is set as plain text, never as markup.
GtkWidget* new_message_dialog(GtkWindow* parent, const MessageDialogOptions& options, GtkMessageType type) {
    // The box is modal and is destroyed along with its parent. GTK_BUTTONS_NONE leaves room for
    // the caller's own labelled buttons. The "%s" format keeps a '%' in the message from being
    // read as a conversion.
    GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               type, GTK_BUTTONS_NONE, "%s", options.message.c_str());
    if (!options.detail.empty()) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", options.detail.c_str());
    if (!options.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
    return dialog;
}

// Carries the answer callback across the C signal as one raw pointer. Each response handler adopts
// it into a unique_ptr, so it is freed once that dialog responds.
template <typename T>
struct PendingChoice {
    DialogAnswer<T> answer;
};

}  // namespace

// Shows a native chooser and returns at once; the answer arrives later from the response handler
// on the main loop. local_only limits the choice to files with a local filename, which
// gtk_file_chooser_get_filenames reports.
void GtkDialogs::open(const OpenDialogOptions& options, DialogAnswer<std::vector<std::string>> answer) {
    // An empty title passes null, so GTK supplies its default title; the two null button labels
    // likewise take GTK's defaults.
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        options.title.empty() ? nullptr : options.title.c_str(), parent_,
        options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), options.multiple);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
    add_filters(GTK_FILE_CHOOSER(chooser), options.filters);
    set_default_path(GTK_FILE_CHOOSER(chooser), options.default_path, false);
    // The answer moves to the heap here and passes to the handler as the signal's user data.
    auto* pending = new PendingChoice<std::vector<std::string>>{std::move(answer)};
    // The unary + turns the captureless lambda into a plain function pointer, which G_CALLBACK can
    // cast.
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                         std::unique_ptr<PendingChoice<std::vector<std::string>>> pending(
                             static_cast<PendingChoice<std::vector<std::string>>*>(data));
                         // Stays empty unless the user accepted, so cancelling or closing the
                         // chooser answers nullopt; accepting gives one path per selected file.
                         std::optional<std::vector<std::string>> paths;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             paths.emplace();
                             // The list and each string in it are newly allocated. Each string is
                             // copied into the vector and freed, then the list itself is freed.
                             GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                             for (GSList* node = files; node; node = node->next) {
                                 paths->emplace_back(static_cast<char*>(node->data));
                                 g_free(node->data);
                             }
                             g_slist_free(files);
                         }
                         // Drops the reference returned by gtk_file_chooser_native_new, ending the
                         // chooser before the answer runs.
                         g_object_unref(dialog);
                         pending->answer(std::move(paths));
                     }),
                     pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// Like open, but for a single file name, with the starting name filled in from default_path.
void GtkDialogs::save(const SaveDialogOptions& options, DialogAnswer<std::string> answer) {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(),
                                                                parent_, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    // The chooser itself asks before an existing file is accepted, so an accepted path may name a
    // file that is about to be replaced.
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
    add_filters(GTK_FILE_CHOOSER(chooser), options.filters);
    set_default_path(GTK_FILE_CHOOSER(chooser), options.default_path, true);
    auto* pending = new PendingChoice<std::string>{std::move(answer)};
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                         std::unique_ptr<PendingChoice<std::string>> pending(static_cast<PendingChoice<std::string>*>(data));
                         std::optional<std::string> path;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             // An accepted response still answers nullopt when no local filename
                             // comes back.
                             if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                                 path = name;
                                 g_free(name);
                             }
                         }
                         g_object_unref(dialog);
                         pending->answer(std::move(path));
                     }),
                     pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void GtkDialogs::ask(const MessageDialogOptions& options, DialogAnswer<bool> answer) {
    message_box(options, Buttons::YesNo, std::move(answer));
}

void GtkDialogs::confirm(const MessageDialogOptions& options, DialogAnswer<bool> answer) {
    message_box(options, Buttons::OkCancel, std::move(answer));
}

void GtkDialogs::message(const MessageDialogOptions& options, DialogAnswer<bool> answer) {
    message_box(options, Buttons::Ok, std::move(answer));
}

// The kind picks the icon type, except that YesNo always uses the question type. Buttons carry the
// caller's labels or built-in fallbacks, with the cancelling button added first.
void GtkDialogs::message_box(const MessageDialogOptions& options, Buttons buttons, DialogAnswer<bool> answer) {
    GtkMessageType type = options.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                          : options.kind == MessageKind::Error ? GTK_MESSAGE_ERROR
                                                               : GTK_MESSAGE_INFO;
    if (buttons == Buttons::YesNo) type = GTK_MESSAGE_QUESTION;
    GtkWidget* dialog = new_message_dialog(parent_, options, type);
    // Returns given.c_str(), a pointer into options that is used only within the add_button calls
    // below.
    auto label = [](const std::string& given, const char* fallback) { return given.empty() ? fallback : given.c_str(); };
    switch (buttons) {
    case Buttons::YesNo:
        // For YesNo, cancel_label names the No button and ok_label names the Yes button.
        gtk_dialog_add_button(GTK_DIALOG(dialog), label(options.cancel_label, "否"), GTK_RESPONSE_NO);
        gtk_dialog_add_button(GTK_DIALOG(dialog), label(options.ok_label, "是"), GTK_RESPONSE_YES);
        break;
    case Buttons::OkCancel:
        gtk_dialog_add_button(GTK_DIALOG(dialog), label(options.cancel_label, "取消"), GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(dialog), label(options.ok_label, "确定"), GTK_RESPONSE_OK);
        break;
    case Buttons::Ok: gtk_dialog_add_button(GTK_DIALOG(dialog), label(options.ok_label, "确定"), GTK_RESPONSE_OK); break;
    }
    auto* pending = new PendingChoice<bool>{std::move(answer)};
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* box, gint response, gpointer data) {
                         std::unique_ptr<PendingChoice<bool>> pending(static_cast<PendingChoice<bool>*>(data));
                         // The box is destroyed before the answer runs, so an answer that opens
                         // another box does not find this one still showing.
                         gtk_widget_destroy(GTK_WIDGET(box));
                         // OK and Yes give true. Cancel, No, and any other response, such as
                         // closing the box, give false.
                         pending->answer(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
                     }),
                     pending);
    gtk_widget_show_all(dialog);
}

void GtkStandingQuestion::ask(const MessageDialogOptions& options, std::function<void(bool)> answer) {
    // Only one question stands at a time. A further ask while one is open is dropped, and its
    // answer is never called.
    if (dialog_) return;
    dialog_ = new_message_dialog(parent_, options, GTK_MESSAGE_WARNING);
    // Kept as a member rather than as signal data, so withdraw can drop it without the dialog
    // answering.
    answer_ = std::move(answer);
    gtk_dialog_add_button(GTK_DIALOG(dialog_), options.cancel_label.empty() ? "取消" : options.cancel_label.c_str(),
                          GTK_RESPONSE_CANCEL);
    GtkWidget* ok = gtk_dialog_add_button(GTK_DIALOG(dialog_), options.ok_label.empty() ? "确定" : options.ok_label.c_str(),
                                          GTK_RESPONSE_OK);
    gtk_style_context_add_class(gtk_widget_get_style_context(ok), GTK_STYLE_CLASS_DESTRUCTIVE_ACTION);
    // The safe answer is the one a stray Enter gives.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog_), GTK_RESPONSE_CANCEL);
    // Kept above other windows and presented below, so the question is not hidden behind other
    // windows.
    gtk_window_set_keep_above(GTK_WINDOW(dialog_), TRUE);
    // With no parent there is no window to place it over, so it is centred on the screen.
    if (!parent_) gtk_window_set_position(GTK_WINDOW(dialog_), GTK_WIN_POS_CENTER);
    // this is the user data that withdraw and on_response later disconnect by.
    g_signal_connect(dialog_, "response", G_CALLBACK(&GtkStandingQuestion::on_response), this);
    gtk_widget_show_all(dialog_);
    gtk_window_present(GTK_WINDOW(dialog_));
}

void GtkStandingQuestion::bring_forward() {
    if (dialog_) gtk_window_present(GTK_WINDOW(dialog_));
}

// Closes an open question without answering. The handlers are disconnected first so destroying the
// dialog cannot reach on_response, and the stored answer is dropped. The destructor runs this too,
// so no response can reach a destroyed object.
void GtkStandingQuestion::withdraw() {
    if (!dialog_) return;
    g_signal_handlers_disconnect_by_data(dialog_, this);
    // dialog_ is already null when the widget is destroyed, so is_open reports false from then on.
    gtk_widget_destroy(std::exchange(dialog_, nullptr));
    answer_ = nullptr;
}

// Clears all state before the answer runs, so the answer may call ask again at once. Disconnecting
// first keeps the destroy below from re-entering this handler.
void GtkStandingQuestion::on_response(GtkDialog* dialog, int response, GtkStandingQuestion* self) {
    g_signal_handlers_disconnect_by_data(dialog, self);
    self->dialog_ = nullptr;
    // Moved to a local because the answer may call ask, which assigns answer_ anew.
    auto answer = std::exchange(self->answer_, nullptr);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    // Only OK gives true. Cancel, Enter on the default Cancel, and closing the window all give
    // false.
    if (answer) answer(response == GTK_RESPONSE_OK);
}

}  // namespace cairnote::platform::gtk
