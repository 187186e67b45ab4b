#include "web/downloads.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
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

// The engine writes a download to the destination's name plus this suffix
// and renames it when done; that name must fit and be free too.
constexpr std::string_view engine_partial_suffix = ".wkdownload";
constexpr const char* reservation_key = "fernlake-download-reservation";

// The name is claimed by creating the file exclusively: the engine only
// creates the destination some time after it is set, so a plain existence
// check would let two downloads started together pick the same name, and
// one of them would be lost.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!uri) return TRUE;
  const std::string name = webdata::download_file_name(uri, suggested ? suggested : "");
  auto reserved =
      webdata::reserve_destination(download_dir(), name, engine_partial_suffix);
  gobj::CString file_uri(
      reserved ? g_filename_to_uri(fs::absolute(reserved->path).c_str(), nullptr, nullptr)
               : nullptr);
  if (!file_uri) {
    // No file can be made there: the download fails, and nothing is
    // written anywhere else.
    if (reserved) webdata::release_reservation(*reserved);
    webkit_download_cancel(download);
    return TRUE;
  }
  gobj::attach(download, reservation_key,
               std::make_unique<webdata::Reservation>(std::move(*reserved)));
  // The empty file there is this download's own reservation.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, file_uri.get());
  return TRUE;
}

// A failed or cancelled download leaves no reservation behind. Only the very
// file made for it goes, and only while still empty: never a directory, a
// link or anything with content that took its place.
void on_failed(WebKitDownload* download, GError*, gpointer) {
  auto* reserved =
      static_cast<webdata::Reservation*>(g_object_get_data(G_OBJECT(download), reservation_key));
  if (reserved) webdata::release_reservation(*reserved);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  // Both handlers go with the download object itself.
  gobj::connect_for_lifetime(download, "decide-destination", &on_decide_destination, nullptr);
  gobj::connect_for_lifetime(download, "failed", &on_failed, nullptr);
}

}  // namespace

gobj::Connection handle_downloads(WebKitWebContext* context) {
  return gobj::connect(context, "download-started", &on_download_started, nullptr);
}

}  // namespace fernlake::web
