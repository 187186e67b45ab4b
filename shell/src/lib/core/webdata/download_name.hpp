// Choosing where a download is saved: a new plain file directly inside the
// download directory, never over an existing one.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace fernlake::webdata {

struct NameParts {
  std::string base;
  std::string extension;  // "" or "." + the rest
};

// Splits at the first ".": "report.tar.gz" -> "report", ".tar.gz".
NameParts split_name(std::string_view name);

// One plain file name out of whatever was suggested: only the text after
// the last "/", ill-formed UTF-8 repaired, control and bidirectional
// formatting characters (which can disguise an extension) as "_", leading
// dots and surrounding white space removed. "" when nothing is left, as for
// "", "." and "..".
std::string sanitize_file_name(std::string_view name);

// The name a download is saved under. The engine suggests a data URL's own
// text as the name when the URL names no file; such a download gets the
// base name "Unknown". So does one whose name sanitises to nothing, with the
// extension of the URL path's last segment where it has one.
std::string download_file_name(std::string_view request_url, std::string_view suggested);

// The longest prefix of `text` of at most `max_bytes` bytes that does not
// end inside a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

enum class Claim {
  created,   // the name was free and is now this download's
  taken,     // something of that name exists
  unusable,  // the name cannot be created for another reason
};

// dir/base+ext, or the first of "base (1)ext", "base (2)ext", ... that the
// claim takes, every name at most name_max bytes: a longer one is shortened,
// keeping its extension and room for the number. Nothing when a claim
// reports the name unusable.
std::optional<std::filesystem::path> choose_destination(
    const std::filesystem::path& dir, std::string_view file_name, std::size_t name_max,
    const std::function<Claim(const std::filesystem::path&)>& claim);

// An empty file made for a download, identified by its inode, so that only
// that very file is ever removed again.
struct Reservation {
  std::filesystem::path path;
  dev_t device = 0;
  ino_t inode = 0;
};

// Creates the download's file in dir (exclusively, following no link).
// The engine first writes the download to the name plus `partial_suffix`,
// opening whatever is there already, a link included, and then renames it
// over the name: a name whose partial name is taken by anything at all (a
// file, a directory, a link, a dangling one) counts as taken too, and the
// name limit is the directory's own (pathconf) less the suffix. Fails, with
// the reason, when no name can be created.
std::expected<Reservation, Error> reserve_destination(const std::filesystem::path& dir,
                                                      std::string_view file_name,
                                                      std::string_view partial_suffix = {});

// Removes the reserved file if it is still that same empty regular file;
// true when it did.
bool release_reservation(const Reservation& reservation);

}  // namespace fernlake::webdata
