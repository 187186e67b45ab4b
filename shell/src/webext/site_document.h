// The core's judgement of which documents get the page bridge, for the
// extension's C code.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Whether the main frame's document is a site document: the address the
// frame loads and the document's own address both pass the site rule.
int fernlake_is_site_document(const char* frame_address, const char* document_address);

#ifdef __cplusplus
}
#endif
