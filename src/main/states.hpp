// Includes every managed state's full definition (for code that builds the App).
#pragma once
#include "ai/chat_state.hpp"
#include "fsops/watch_state.hpp"
#include "lsp/lsp_state.hpp"
#include "pty/pty_state.hpp"
#include "updates/updates_state.hpp"
