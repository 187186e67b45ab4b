#include "core/guard/site_document.hpp"

#include "core/guard/site_rule.hpp"

namespace fernlake::guard {

bool is_site_document(std::string_view frame_address, std::string_view document_address) {
  return allow_navigation(frame_address) && allow_navigation(document_address);
}

}  // namespace fernlake::guard
