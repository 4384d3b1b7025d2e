// The libjpeg error manager of the imaging layer: errors throw, warnings are ignored.
// Internal to the imaging layer.
#pragma once

// clang-format off
#include <cstddef>
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
// clang-format on

namespace vcl::jpeg {

// Installs our handlers into `mgr` and returns it, for cinfo.err.
jpeg_error_mgr* InstallErrorManager(jpeg_error_mgr& mgr);

// Raises EJPEG "JPEG error #<msg_code>"; libjpeg's own clean-up is left to the owner's
// jpeg_destroy.
[[noreturn]] void ErrorExit(j_common_ptr cinfo);

}  // namespace vcl::jpeg
