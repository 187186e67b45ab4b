// The Content-Security-Policy source expression of a script: "'sha256-"
// + the base64 SHA-256 of its bytes + "'".
#pragma once

#include <string>
#include <string_view>

namespace fernlake::pack {

std::string sha256_source_expression(std::string_view bytes);

}  // namespace fernlake::pack
