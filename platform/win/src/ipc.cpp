/*
 * Passes window messages between running programs of one user over Unix stream sockets, with one
 * short text line each way per connection. A receiver binds a socket for its window class in
 * IpcListen, hands the descriptors to its poll loop through IpcFds, and IpcAccept checks each
 * request and posts it to a local window. A sender gets a made-up HWND from IpcFindRemote once a
 * ping is answered; IpcPost turns that handle back into a class name and goes through IpcSend. The
 * listener and handle tables live until IpcReset closes the sockets, removes their files and
 * empties both.
 */
#include "platform/win/src/ipc.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/win/src/desk.h"
#include "platform/win/src/text.h"

namespace cspwin {

namespace {

struct Listener {
  int fd = -1;
  std::string path;
};

std::map<std::string, Listener>& Listeners() {  // key: upper-cased class name
  static std::map<std::string, Listener> l;
  return l;
}

// Maps a made-up handle to the class name it was found under. Entries stay after the other program
// ends, so a handle keeps its meaning until IpcReset.
std::map<uintptr_t, std::string>& Remotes() {
  static std::map<uintptr_t, std::string> r;
  return r;
}

// IpcReset leaves this counter alone, so a handle from before a reset is not given out again for
// another class.
uintptr_t& NextRemote() {
  static uintptr_t n = 0x7F000010;
  return n;
}

// The name becomes a file name: without a slash it cannot leave the directory, and refusing a
// leading dot rules out "." and "..".
bool ValidClass(const std::string& c) {
  if (c.empty() || c.size() > 64) return false;
  for (char ch : c)
    if (!isalnum(static_cast<unsigned char>(ch)) && ch != '_' && ch != '-' && ch != '.')
      return false;
  return c[0] != '.';
}

bool SocketPath(const std::string& className, std::string& path, std::string& error) {
  if (!ValidClass(className)) {
    error = "\"" + className + "\" is not a window class name (letters, digits, _ - . only)";
    return false;
  }
  std::string dir = IpcDirectory(error);
  if (dir.empty()) return false;
  path = dir + "/" + className + ".sock";
  // The comparison is >= because sun_path must also hold the closing NUL. Connect and IpcListen
  // copy size() + 1 bytes and rely on this check having passed.
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
    error = "the socket path " + path + " is too long";
    return false;
  }
  return true;
}

int Connect(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    // A peer that has gone must not end this program with SIGPIPE.
    ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // send may take only part of the data, so the next round goes on from here.
    off += static_cast<size_t>(n);
  }
  return true;
}

// Reads one line of at most 256 bytes, waiting up to timeoutMs in all.
bool ReadLine(int fd, std::string& line, int timeoutMs) {
  line.clear();
  while (line.size() < 256) {
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // A peer that closes without a newline still gives a line if some bytes came; an immediate
    // close gives false.
    if (n <= 0) return !line.empty();
    if (c == '\n') return true;
    line += c;
  }
  // 256 bytes without a newline count as a failure, so the longest accepted line is 255 characters
  // and its newline.
  return false;
}

}  // namespace

std::string IpcDirectory(std::string& error) {
  std::string dir;
  const char* xdg = getenv("XDG_RUNTIME_DIR");
  if (xdg && *xdg == '/')
    dir = std::string(xdg) + "/cuspora";
  else
    dir = "/tmp/cuspora-" + std::to_string(getuid());
  // An existing directory is fine here; the checks below decide whether it may be used.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot create " + dir + ": " + strerror(errno);
    return "";
  }
  struct stat st;
  // lstat does not follow a symbolic link, so a link put in the directory's place fails the
  // S_ISDIR test.
  if (lstat(dir.c_str(), &st) != 0) {
    error = "cannot read " + dir + ": " + strerror(errno);
    return "";
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
    error = dir + " is not a private directory of this user (it must be owned by you, mode 0700)";
    return "";
  }
  return dir;
}

void IpcListen(const std::string& className) {
  if (!FE().AcceptsCommands()) return;
  std::string key = Upper(className);
  auto& ls = Listeners();
  if (ls.count(key)) return;
  std::string path, error;
  if (!SocketPath(className, path, error)) {
    fprintf(stderr, "commands from other programs are off: %s\n", error.c_str());
    return;
  }
  // A socket file outlives a program that ended abruptly, and bind fails while the path exists.
  // Connecting first tells a live listener, which keeps its socket, from a leftover file, which is
  // unlinked.
  int probe = Connect(path);
  if (probe >= 0) {
    // Another program of this class already listens.
    close(probe);
    return;
  }
  unlink(path.c_str());
  // Non-blocking, because IpcAccept calls accept4 until it fails; with a blocking socket that loop
  // would hang once the queue is empty.
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // bind creates the socket file with the umask applied, so group and others get no access from
  // the start. The old mask is put back at once because it holds for the whole process.
  mode_t old = umask(077);
  int b = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  umask(old);
  if (b != 0 || listen(fd, 8) != 0) {
    fprintf(stderr, "commands from other programs are off: %s: %s\n", path.c_str(),
            strerror(errno));
    close(fd);
    return;
  }
  ls[key] = Listener{fd, path};
}

void IpcWindowGone(const std::string& className) {
  std::string key = Upper(className);
  auto& ls = Listeners();
  auto it = ls.find(key);
  if (it == ls.end()) return;
  // Another window of the class may still be up.
  for (HWND h : D().topLevel)
    if (Wnd* w = W(h); w && !w->destroying && Upper(w->className) == key) return;
  close(it->second.fd);
  unlink(it->second.path.c_str());
  ls.erase(it);
}

HWND IpcFindRemote(const char* className) {
  std::string path, error;
  if (!className || !SocketPath(className, path, error)) return nullptr;
  int fd = Connect(path);
  if (fd < 0) return nullptr;
  std::string reply;
  bool alive = WriteAll(fd, "ping\n") && ReadLine(fd, reply, 2000) && reply == "ok";
  close(fd);
  if (!alive) return nullptr;
  // A class found again, in whatever case, gets its earlier handle; IpcRemoteAlive compares
  // against that.
  for (auto& [h, c] : Remotes())
    if (Upper(c) == Upper(className)) return reinterpret_cast<HWND>(h);
  uintptr_t h = NextRemote();
  NextRemote() += 4;
  Remotes()[h] = className;
  return reinterpret_cast<HWND>(h);
}

bool IpcIsRemote(HWND hwnd) { return Remotes().count(reinterpret_cast<uintptr_t>(hwnd)) != 0; }

bool IpcRemoteAlive(HWND hwnd) {
  auto it = Remotes().find(reinterpret_cast<uintptr_t>(hwnd));
  if (it == Remotes().end()) return false;
  return IpcFindRemote(it->second.c_str()) == hwnd;
}

BOOL IpcPost(HWND remote, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto it = Remotes().find(reinterpret_cast<uintptr_t>(remote));
  // lParam may be a pointer, which means nothing in another process, so a message that carries one
  // is not sent.
  if (it == Remotes().end() || lParam != 0) return FALSE;
  std::string error;
  return IpcSend(it->second, msg, wParam, error) == 0;
}

std::vector<int> IpcFds() {
  std::vector<int> fds;
  for (auto& [k, l] : Listeners()) fds.push_back(l.fd);
  return fds;
}

void IpcAccept() {
  for (auto& [key, l] : Listeners()) {
    for (;;) {
      int c = accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) break;
      ucred cred{};
      socklen_t len = sizeof cred;
      // The kernel reports the peer's user id, so it does not depend on what the peer writes.
      if (getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
        WriteAll(c, "error refused: another user\n");
        close(c);
        continue;
      }
      std::string line;
      std::vector<Token> t;
      std::string err;
      long msg = 0, wp = 0;
      if (ReadLine(c, line, 2000) && line == "ping") {
        WriteAll(c, "ok\n");
        close(c);
        continue;
      }
      // A request has three words, such as "post 273 100" for WM_COMMAND with wParam 100.
      if (!TokenizeLine(line, false, t, err) || t.size() != 3 || t[0].text != "post" ||
          !ParseInt(t[1].text, msg) || !ParseInt(t[2].text, wp)) {
        WriteAll(c, "error bad request\n");
        close(c);
        continue;
      }
      // Only commands and close requests travel between programs; their
      // parameters carry no pointers.
      if (msg != WM_COMMAND && msg != WM_CLOSE) {
        WriteAll(c, "error message not accepted\n");
        close(c);
        continue;
      }
      HWND target = nullptr;
      for (HWND h : D().topLevel)
        if (Wnd* w = W(h); w && Upper(w->className) == key) {
          target = h;
          break;
        }
      // PostMessage only queues the message, so "ok" tells the sender it was accepted, not that
      // the window has handled it.
      if (!target || !PostMessage(target, static_cast<UINT>(msg), static_cast<WPARAM>(wp), 0)) {
        WriteAll(c, "error no window\n");
      } else {
        TranscriptLine("received " + std::string(msg == WM_COMMAND ? "command " : "close ") +
                       std::to_string(msg == WM_COMMAND ? LOWORD(wp) : 0));
        WriteAll(c, "ok\n");
      }
      close(c);
    }
  }
}

void IpcReset() {
  for (auto& [k, l] : Listeners()) {
    close(l.fd);
    unlink(l.path.c_str());
  }
  Listeners().clear();
  Remotes().clear();
}

// Returns 1 with error set on a bad class name, no listener, no answer, or a reply other than
// "ok".
int IpcSend(const std::string& className, UINT msg, WPARAM wParam, std::string& error) {
  std::string path;
  if (!SocketPath(className, path, error)) return 1;
  int fd = Connect(path);
  if (fd < 0) {
    error = "no running program has a window of class \"" + className + "\"";
    return 1;
  }
  std::string req = "post " + std::to_string(msg) + " " + std::to_string(wParam) + "\n";
  std::string reply;
  if (!WriteAll(fd, req) || !ReadLine(fd, reply, 5000)) {
    close(fd);
    error = "the program with window class \"" + className + "\" did not answer";
    return 1;
  }
  close(fd);
  if (reply != "ok") {
    error = "the program with window class \"" + className + "\" refused: " + reply;
    return 1;
  }
  return 0;
}

}  // namespace cspwin
