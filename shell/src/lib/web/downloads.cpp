#include "web/downloads.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

#include "core/webdata/download_name.hpp"
#include "core/webdata/user_dirs.hpp"
#include "web/environment.hpp"

namespace fernlake::web {
namespace {

namespace fs = std::filesystem;

// The XDG download directory, else the current directory, else "".
fs::path download_dir() {
  const webdata::DirEnvironment env = dir_environment();
  if (auto file = webdata::user_dirs_file(env, env_value("XDG_CONFIG_HOME"))) {
    std::ifstream in(*file, std::ios::binary);
    if (in) {
      const std::string content((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
      if (auto home = webdata::home_dir(env)) {
        if (auto dir = webdata::parse_user_dir(content, "DOWNLOAD", *home)) return *dir;
      }
    }
  }
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return ec ? fs::path() : cwd;
}

// Claims the name by creating the file exclusively; any existing entry, a
// dangling link included, makes it taken. The engine only creates the
// destination some time after it is set, so a plain existence check would
// let two downloads started together pick the same name, and one of them
// would be lost.
bool taken(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd >= 0) {
    ::close(fd);
    return false;
  }
  return errno == EEXIST;  // other errors: the engine reports the failure
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!uri) return TRUE;
  const std::string name = webdata::download_file_name(uri, suggested ? suggested : "");
  const fs::path destination = webdata::choose_destination(download_dir(), name, &taken);
  gobj::CString file_uri(g_filename_to_uri(fs::absolute(destination).c_str(), nullptr, nullptr));
  if (!file_uri) return TRUE;
  // The empty file there is this download's own reservation.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, file_uri.get());
  return TRUE;
}

// A failed or cancelled download leaves no empty file behind: neither its
// reservation nor an empty file the engine made.
void on_failed(WebKitDownload* download, GError*, gpointer) {
  const char* destination = webkit_download_get_destination(download);
  if (!destination) return;
  gobj::CString path(g_filename_from_uri(destination, nullptr, nullptr));
  if (!path) return;
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(path.get(), ec)) && fs::file_size(path.get(), ec) == 0)
    fs::remove(path.get(), ec);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  // Both handlers go with the download object itself.
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
}

}  // namespace

gobj::Connection handle_downloads(WebKitWebContext* context) {
  return gobj::connect(context, "download-started", &on_download_started, nullptr);
}

}  // namespace fernlake::web
