/*
 * Registers the language-server bridge's command bodies in the dispatcher. They list the installed
 * servers, start one (the answer is its id), send one message body, and stop one. It also installs
 * the stopper that ends every server at once.
 */
#include "lsp/lsp_commands.hpp"

#include "lsp/lsp_known.hpp"
#include "lsp/lsp_server.hpp"
#include "main/dispatcher.hpp"

namespace kelvo {

void install_lsp_commands() {
    set_command_body("lsp_servers", [](App&, const Args&) -> Result<Json> {
        return lsp::installed_servers(lsp::server_available);
    });
    set_command_body("lsp_start", [](App& app, const Args& a) -> Result<Json> {
        auto id = lsp::start_server(app, a.str("root"), a.str("program"));
        if (!id) return err(id.error());
        return Json(*id);
    });
    set_command_body("lsp_send", [](App& app, const Args& a) -> Result<Json> {
        auto sent = lsp::send_message(app.lsp(), a.u64("id"), a.str("body"));
        if (!sent) return err(sent.error());
        return Json(nullptr);
    });
    // An unknown id still answers null, because stop_server ignores it.
    set_command_body("lsp_stop", [](App& app, const Args& a) -> Result<Json> {
        lsp::stop_server(app.lsp(), a.u64("id"));
        return Json(nullptr);
    });
    set_server_stopper([](LspState& st) { lsp::stop_every_server(st); });
}

}  // namespace kelvo
