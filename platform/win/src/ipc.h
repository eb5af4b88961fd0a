// Commands between programs of the same user: each program with a
// top-level window of class C listens on the Unix socket C.sock in a
// per-user directory ($XDG_RUNTIME_DIR/cuspora, else /tmp/cuspora-UID,
// mode 0700, owner and mode checked); a peer of another user is refused.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace cspwin {

// The per-user directory, created when missing; empty with error set when
// it is unsafe or cannot be made.
std::string IpcDirectory(std::string& error);
void IpcListen(const std::string& className);
void IpcWindowGone(const std::string& className);
HWND IpcFindRemote(const char* className);
bool IpcIsRemote(HWND hwnd);
// Whether the program behind a remote handle still answers.
bool IpcRemoteAlive(HWND hwnd);
BOOL IpcPost(HWND remote, UINT msg, WPARAM wParam, LPARAM lParam);
// Listening sockets to poll, and the work when one is readable.
std::vector<int> IpcFds();
void IpcAccept();
void IpcReset();
// Sends msg to the program whose window has className; 0 on success, else
// an error text in error.
int IpcSend(const std::string& className, UINT msg, WPARAM wParam, std::string& error);

}  // namespace cspwin
