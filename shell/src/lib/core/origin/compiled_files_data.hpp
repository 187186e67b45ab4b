// The build's compressed front-end files, written by the packing tool.
#pragma once

#include <span>
#include <string_view>

#include "core/origin/compiled_files.hpp"

namespace fernlake::origin::generated {

// Every stored file, in key order.
std::span<const StoredFile> stored_files() noexcept;
// The SHA-256 of main.js as a source expression: 'sha256-<Base64>'.
std::string_view main_script_digest() noexcept;

}  // namespace fernlake::origin::generated
