// Native dialogs, always created on the main thread. The page's dialog commands get an answer
// when the user responds; back-end workers wait for theirs without holding the event loop.
#include <future>

#include "platform/window/main_thread.hpp"
#include "platform/window/window_internal.hpp"

namespace kelvo::window {
namespace {

// Runs `fn` on the dialog's first response and then destroys the dialog, so no second response can
// reach it. The callable lives on the heap for as long as the signal connection does, and the
// destroy-notify deletes it when GTK drops the connection as the dialog is destroyed.
template <class F>
void on_response_once(GtkWidget* dialog, F fn) {
    auto* cb = new std::function<void(GtkDialog*, int)>(std::move(fn));
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
            (*static_cast<std::function<void(GtkDialog*, int)>*>(data))(d, response);
            // Destroyed only after `fn` returns, so `fn` may still read from the dialog, as the
            // file chooser does with its filenames.
            gtk_widget_destroy(GTK_WIDGET(d));
        }),
        cb, [](gpointer data, GClosure*) { delete static_cast<std::function<void(GtkDialog*, int)>*>(data); },
        GConnectFlags(0));
}

// The current layer's window, or null when there is no layer or it has no window yet; a null
// parent leaves a dialog standing alone.
GtkWindow* main_window() {
    WindowLayer* l = current_layer();
    return l && l->window ? GTK_WINDOW(l->window) : nullptr;
}

}  // namespace

void show_folder_dialog(GtkWindow* parent, const std::string& title, GtkFileChooserAction action, bool multiple,
                        std::function<void(std::vector<std::string>)> done) {
    // The accept label follows the action: save gives "_Save", folder selection "_Select",
    // anything else "_Open".
    const char* accept = action == GTK_FILE_CHOOSER_ACTION_SAVE ? "_Save" : action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "_Select" : "_Open";
    GtkWidget* d = gtk_file_chooser_dialog_new(title.c_str(), parent, action, "_Cancel", GTK_RESPONSE_CANCEL, accept,
                                               GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(d), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(d), TRUE);
    // A save dialog always picks a single path, whatever `multiple` says.
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(d), multiple && action != GTK_FILE_CHOOSER_ACTION_SAVE);
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(d), TRUE);
    on_response_once(d, [done = std::move(done)](GtkDialog* dlg, int response) {
        std::vector<std::string> paths;
        // Any response other than accept, such as cancel or closing the dialog, hands `done` an
        // empty list.
        if (response == GTK_RESPONSE_ACCEPT) {
            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dlg));
            for (GSList* f = files; f; f = f->next) {
                // Each name is copied into the vector and then freed along with the list, since
                // the chooser gives the caller ownership of both.
                paths.emplace_back(static_cast<char*>(f->data));
                g_free(f->data);
            }
            g_slist_free(files);
        }
        done(std::move(paths));
    });
    gtk_widget_show(d);
}

void show_message_dialog(GtkWindow* parent, const std::string& title, const std::string& text, MessageKind kind,
                         const std::string& ok_label, const std::string& cancel_label, std::function<void(bool)> done) {
    GtkMessageType type = kind == MessageKind::Error ? GTK_MESSAGE_ERROR : kind == MessageKind::Warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
    // An info message with a cancel button is shown as a question; error and warning keep their
    // own type.
    if (!cancel_label.empty() && kind == MessageKind::Info) type = GTK_MESSAGE_QUESTION;
    // without a parent the dialog is a window of its own that blocks nothing
    GtkDialogFlags flags = parent ? GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT) : GtkDialogFlags(0);
    GtkWidget* d = gtk_message_dialog_new(parent, flags, type, GTK_BUTTONS_NONE, "%s", title.c_str());
    if (!parent) gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_CENTER);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(d), title.c_str());
    if (!cancel_label.empty()) gtk_dialog_add_button(GTK_DIALOG(d), cancel_label.c_str(), GTK_RESPONSE_CANCEL);
    // An empty ok label falls back to "OK", and OK is also the default response.
    gtk_dialog_add_button(GTK_DIALOG(d), ok_label.empty() ? "OK" : ok_label.c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
    // `done` gets true only for the OK button; cancel or closing the window gives false.
    on_response_once(d, [done = std::move(done)](GtkDialog*, int response) { done(response == GTK_RESPONSE_OK); });
    gtk_widget_show(d);
}

Result<std::optional<std::string>> WindowDialogs::pick_folder() {
    // This method blocks until the user answers, and the dialog can only run on the main loop, so
    // waiting there would never end; the call is refused instead.
    if (on_main_thread()) return err("the folder picker cannot be opened from the event-loop thread");
    auto answer = std::make_shared<std::promise<std::vector<std::string>>>();
    auto fut = answer->get_future();
    // only the dialog holds the promise: a dialog that goes unanswered breaks it
    post_to_main([answer = std::move(answer)] {
        show_folder_dialog(main_window(), "Open a project folder", GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, false,
                           [answer](std::vector<std::string> paths) { answer->set_value(std::move(paths)); });
    });
    std::vector<std::string> paths;
    try {
        paths = fut.get();
    } catch (const std::future_error&) {
        // the dialog went away without an answer (the window closed under it)
        return err("receiving on a closed channel");
    }
    // A cancelled dialog gives an empty list and so an empty optional, not an error.
    if (paths.empty()) return std::optional<std::string>();
    return std::optional<std::string>(paths.front());
}

namespace {

// Shows a message and, off the main thread, blocks the caller until the user dismisses it. `owned`
// parents the dialog to the main window; otherwise it stands alone, centred.
void wait_message(bool owned, const std::string& title, const std::string& text, MessageKind kind) {
    auto answer = std::make_shared<std::promise<void>>();
    auto fut = answer->get_future();
    auto show = [=, answer = std::move(answer)] {
        show_message_dialog(owned ? main_window() : nullptr, title, text, kind, "OK", "",
                            [answer](bool) { answer->set_value(); });
    };
    if (on_main_thread()) {  // shown, not waited for: the loop must keep running
        show();
        return;
    }
    post_to_main(show);
    // A broken promise also readies the future, so a dialog that goes away unanswered still
    // releases the waiting worker.
    fut.wait();
}

bool wait_question(bool owned, const std::string& title, const std::string& text, const std::string& ok_label,
                   const std::string& cancel_label) {
    // On the main thread the question counts as declined: false, and no dialog is shown.
    if (on_main_thread()) return false;  // never block the loop on a question
    auto answer = std::make_shared<std::promise<bool>>();
    auto fut = answer->get_future();
    post_to_main([=, answer = std::move(answer)] {
        show_message_dialog(owned ? main_window() : nullptr, title, text, MessageKind::Info, ok_label, cancel_label,
                            [answer](bool ok) { answer->set_value(ok); });
    });
    try {
        return fut.get();
    } catch (const std::future_error&) {
        // A dialog destroyed without an answer also counts as declined.
        return false;
    }
}

}  // namespace

void WindowDialogs::message(const std::string& title, const std::string& text, MessageKind kind) {
    wait_message(true, title, text, kind);
}

void WindowDialogs::message_unowned(const std::string& title, const std::string& text, MessageKind kind) {
    wait_message(false, title, text, kind);
}

bool WindowDialogs::ask(const std::string& title, const std::string& text, const std::string& ok_label,
                        const std::string& cancel_label) {
    return wait_question(true, title, text, ok_label, cancel_label);
}

bool WindowDialogs::ask_unowned(const std::string& title, const std::string& text, const std::string& ok_label,
                                const std::string& cancel_label) {
    return wait_question(false, title, text, ok_label, cancel_label);
}

}  // namespace kelvo::window
