// One terminal's I/O thread and the operations the commands apply to a live session.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "main/app.hpp"
#include "main/result.hpp"
#include "pty/pty_device.hpp"
#include "pty/pty_state.hpp"

namespace kelvo::pty {

// The bytes of one read at most, and the most input kept for a terminal that does not read it.
inline constexpr size_t kReadChunk = 16384;
inline constexpr size_t kMaxPendingInput = 64u << 20;

// A session for a started child on `master` (taken over). Fails with the system's text.
Result<std::shared_ptr<PtySession>> make_session(int master, pid_t pid);

// Starts the thread that streams the output as pty:data, writes queued input, and ends with one
// pty:exit once the output has ended (or the session was stopped). It holds the application
// handle and an EmitterGuard until then.
Status start_io_thread(App& app, uint32_t id, std::shared_ptr<PtySession> s);

// Hands input to the terminal without ever waiting for it: what the terminal cannot take now is
// queued for the I/O thread, in order.
Status write_input(PtySession& s, const std::string& data);
Status resize_session(PtySession& s, TermSize size);
// Ends the child's process group at once (its exit code then reads 1).
void kill_child(PtySession& s);
// kill_child, and the I/O thread ends without waiting for the output to end.
void stop_session(PtySession& s);

// The exit code for a wait status: the child's own code; 1 for a child this program killed;
// 128 + signal for a child killed by anyone else.
uint32_t exit_code_of(int wait_status, bool killed);

}  // namespace kelvo::pty
